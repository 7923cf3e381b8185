// The agent's requests and the responses the core sends back. Every
// request that reads or changes a tablet's settings holds
// display_select_lock, so the agent's concurrent requests take turns.
#include <algorithm>

#include "common/messages/agent_messages.h"
#include "common/text/text.h"
#include "server_core/agent_link/agent_requests.h"
#include "server_core/agent_link/agent_dispatch.h"
#include "server_core/agent_link/agent_link.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/settings/config_client.h"
#include "server_core/settings/config_manager.h"
#include "common/log/logger.h"
#include "server_core/devices/display_manager.h"
#include "server_core/core/global_context.h"
#include "server_core/stream/proc_manager.h"
#include "server_core/connection/tablet_messages.h"

namespace {

// Result of request 203.
constexpr uint32_t kResultNoClients = 8;
constexpr uint32_t kResultNoConnectedClient = 9;
// Result of a request whose value cannot be applied.
constexpr uint32_t kResultInvalidValue = 1;

// T must be a message layout that begins with __TVLX_MESSAGE_HEADER, since the block is allocated
// as a header and viewed as T. A failed allocation comes back as null, which callers test before
// they write to it.
template <typename T>
T* new_response(uint16_t id) {
  return reinterpret_cast<T*>(tvlx_message_new(sizeof(T), id, TVLX_MESSAGE_TYPE_RESPONSE));
}

// Answers with a header alone: the result travels in message_reserved, where 0 means the request
// was carried out. If the block cannot be allocated, the failure is logged under the caller's
// function name and no response goes out.
void respond_bare(const char* function, const wchar_t* name, uint16_t id, uint32_t result = 0) {
  __TVLX_MESSAGE_HEADER* r = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), id, TVLX_MESSAGE_TYPE_RESPONSE);
  if (r == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate %s buffer", name);
    return;
  }
  r->message_reserved = result;
  // The sender owns the block from this call on, so r must not be used or freed afterwards.
  tvlx_server_core_agent_send_or_free(function, name, r, sizeof(*r));
}

// Taking the field as a reference to a 128-element array keeps its length in the type, so a field
// of another length does not compile. The bound matters because a field filled to its end has no
// NUL.
std::u16string uuid_of(const char16_t (&field)[128]) {
  return tvlx::text::utf16_from_field(field, std::size(field));
}


// Reports the first client in list order whose USB route is fully connected; the Wi-Fi route is
// not consulted. With two tablets at states 3 and 5 the second is reported; with states 3 and 6
// the result is 9; with no clients or no connection manager it is 8.
void process_get_client_info_request() {
  if (!tvlx_server_core_agent_ready(__func__)) return;
  auto* r = new_response<TVLX_AGENT_GET_CLIENT_INFO_RESPONSE>(TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO);
  if (r == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate get_client_info buffer");
    return;
  }
  uint32_t result = kResultNoClients;
  if (const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) {
    // Held for the whole walk, so code that takes the same lock cannot change the list while
    // client_info is copied. The state query below takes the route's state_lock inside it, which
    // fixes the order: list lock first, then state lock.
    boost::lock_guard<boost::mutex> guard(manager->client_list_lock);
    if (manager->client_list.empty()) {
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"has zero client list");
    } else {
      result = kResultNoConnectedClient;
      for (const auto& c : manager->client_list) {
        if (tvlx_server_core_client_get_target_state(c->usb_target) == TVLX_CLIENT_STATE_CONNECTED) {
          r->client_info = c->client_info;
          result = 0;
          break;
        }
      }
      if (result != 0) TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"has no connect completed client");
    }
  } else {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"has zero client list");
  }
  if (result != 0) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"fail to fill get_client_info_response body");
    r->header.message_length = 0;
    r->header.message_reserved = result;
  }
  tvlx_server_core_agent_send_or_free(__func__, L"get_client_info", &r->header, sizeof(*r));
}

// Moves a tablet to another display: the name is stored and saved, then the virtual display state
// is decided for it. An unknown uuid ends the request before anything changes, and no response is
// sent.
void process_set_display_request(const TVLX_AGENT_SET_DISPLAY_REQUEST& request) {
  // Held until the function returns, so the next request that takes this lock starts only after
  // this one's response has been handed to the sender.
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  const std::u16string uuid = uuid_of(request.client_uuid);
  const std::u16string name =
      tvlx::text::utf16_from_field(request.display_name, std::size(request.display_name));
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client_uuid: %s, display_name: %s", tvlx::text::wide(uuid).c_str(),
           tvlx::text::wide(name).c_str());
  const auto client = tvlx_server_core_client_get_by_uuid(uuid);
  if (!client) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
             L"connected client_context not found, no need to send notification");
    return;
  }
  // Comes before the name changes because the capture reads the context's display data while it
  // runs.
  tvlx_server_core_proc_manager_stop_capture_thread(client);
  tvlx_server_core_client_set_current_display_name(*client, request.display_name);
  tvlx_server_core_config_manager_set_client_info(client);
  // On TVLX_DISPLAY_MANAGER_SWITCHED this handler sends no display-changed notification of its
  // own; any other result sends one.
  if (tvlx_server_core_display_manager_decide_virtual_display_state(
          client, name, client->client_info.client_app_type) != TVLX_DISPLAY_MANAGER_SWITCHED) {
    tvlx_server_core_client_send_display_changed_notification(client, 1);
  }
  respond_bare(__func__, L"resp_agent_set_display", TVLX_MESSAGE_ID_AGENT_SET_DISPLAY);
}

void process_set_display_scaling_request(const TVLX_AGENT_CLIENT_VALUE_REQUEST& request) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  const std::u16string uuid = uuid_of(request.client_uuid);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client_uuid: %s, display_scaling: %d", tvlx::text::wide(uuid).c_str(),
           request.value);
  const auto client = tvlx_server_core_client_get_by_uuid(uuid);
  if (!client) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"connected client_ctx not found, no need to send notification");
    return;
  }
  // An atomic that the I/O thread reads as it maps pen and touch events, so the new value applies
  // from the next read and the capture is not stopped for it.
  client->display_scaling = request.value;
  tvlx_server_core_config_manager_set_client_info(client);
  const uint16_t scaling = request.value;
  tvlx_server_core_client_send_display_scaling_analytics(client, &scaling);
  respond_bare(__func__, L"resp_agent_set_display_scaling", TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING);
}

// The rate is checked before the capture is stopped, so a refused one disturbs nothing. 0 and 1001
// are refused with result 1, while 1 and 1000 are the limits that pass. Unlike an unknown uuid, a
// refused rate does get a response.
void process_set_frame_rate_request(const TVLX_AGENT_CLIENT_VALUE_REQUEST& request) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  const std::u16string uuid = uuid_of(request.client_uuid);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client_uuid: %s, frame_rate: %d", tvlx::text::wide(uuid).c_str(),
           request.value);
  const auto client = tvlx_server_core_client_get_by_uuid(uuid);
  if (!client) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
             L"connected client_context not found, no need to send notification");
    return;
  }
  // A rate without a frame interval is refused; the client keeps its rate.
  if (!tvlx_server_core_client_frame_rate_valid(request.value)) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"frame_rate: %d is not valid, ignored", request.value);
    respond_bare(__func__, L"resp_agent_set_frame_rate", TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE,
                 kResultInvalidValue);
    return;
  }
  tvlx_server_core_proc_manager_stop_capture_thread(client);
  // The cast cannot change the value, because the check above has limited it to 1 to 1000. The
  // setter also derives the intervals: 60 gives 16 ms and 16000 microseconds.
  tvlx_server_core_client_set_frame_rate(*client, static_cast<int16_t>(request.value));
  tvlx_server_core_config_manager_set_client_info(client);
  const uint16_t rate = request.value;
  tvlx_server_core_client_send_frame_rate_analytics(client, &rate);
  tvlx_server_core_client_send_display_changed_notification(client, 0);
  respond_bare(__func__, L"resp_agent_set_frame_rate", TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE);
}

void process_get_display_list_request(const TVLX_AGENT_CLIENT_UUID_MESSAGE& request) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  const std::u16string uuid = uuid_of(request.client_uuid);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"client_uuid: %s", tvlx::text::wide(uuid).c_str());
  const auto client = tvlx_server_core_client_get_by_uuid(uuid);
  if (!client) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
             L"connected client_context not found, no need to send notification");
    return;
  }
  // Nothing between this allocation and the send may return early without freeing r, because only
  // the sender takes the block over.
  auto* r = new_response<TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE>(TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_LIST);
  if (r == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate display list buffer");
    return;
  }
  tvlx_server_core_connection_manager_get_display_list(client, &r->display_list, 1);
  // Comes before the two reads below, so whatever this call puts into the context is what the
  // response reports.
  tvlx_server_core_config_manager_get_client_info(client);
  r->frame_rate = static_cast<uint16_t>(client->frame_rate);
  r->display_scaling = client->display_scaling;
  tvlx_server_core_agent_send_or_free(__func__, L"resp_agent_get_display_list", &r->header, sizeof(*r));
}

// Puts a tablet back to 120 frames per second and scaling 0, with the capture stopped before these
// values change. The response repeats the tablet's uuid instead of being a bare header.
void process_init_client_config_request(const TVLX_AGENT_CLIENT_UUID_MESSAGE& request) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  const std::u16string uuid = uuid_of(request.client_uuid);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client_uuid: %s", tvlx::text::wide(uuid).c_str());
  const auto client = tvlx_server_core_client_get_by_uuid(uuid);
  if (!client) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"connected client_ctx not found, no need to send notification");
    return;
  }
  tvlx_server_core_config_manager_init_client_info(client);
  tvlx_server_core_proc_manager_stop_capture_thread(client);
  tvlx_server_core_client_set_frame_rate(*client, TVLX_DEFAULT_FRAME_RATE);
  client->display_scaling = 0;
  tvlx_server_core_client_set_current_display_name(*client, u"");
  if (tvlx_server_core_display_manager_decide_virtual_display_state(
          client, u"", client->client_info.client_app_type) != TVLX_DISPLAY_MANAGER_SWITCHED) {
    tvlx_server_core_client_send_display_changed_notification(client, 0);
  }
  // Allocated last, so if this fails the reset has already been carried out and only the response
  // is missing.
  auto* r = new_response<TVLX_AGENT_CLIENT_UUID_MESSAGE>(TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG);
  if (r == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate resp_agent_init_client_config buffer");
    return;
  }
  // Both arrays hold 128 characters, so the copy fills the response field exactly. The uuid comes
  // from the context, not from the request block.
  std::copy(std::begin(client->client_info.client_uuid), std::end(client->client_info.client_uuid),
            r->client_uuid);
  tvlx_server_core_agent_send_or_free(__func__, L"resp_agent_init_client_config", &r->header, sizeof(*r));
}

// Looks up no client and leaves display_select_lock alone, since the value is not stored in a
// client context here.
void process_set_auto_start_request(const TVLX_AGENT_SET_AUTO_START_REQUEST& request) {
  tvlx_server_core_config_manager_set_auto_start(request.auto_start);
  respond_bare(__func__, L"resp_agent_set_auto_start", TVLX_MESSAGE_ID_AGENT_SET_AUTO_START);
}

void process_get_virtual_display_available_request(
    const TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST& request) {
  auto* r = new_response<TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_RESPONSE>(
      TVLX_MESSAGE_ID_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE);
  if (r == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
             L"failed to allocate resp_agent_get_virtual_display_available buffer");
    return;
  }
  // Needs no connected tablet: only the app type from the request is passed on, and the answer is
  // written as 1 or 0.
  r->available = tvlx_server_core_display_manager_device_available(request.client_app_type) ? 1 : 0;
  tvlx_server_core_agent_send_or_free(__func__, L"resp_agent_get_virtual_display_available",
                                      &r->header, sizeof(*r));
}

// Runs `handle` on the block's typed view when the block is long enough.
template <typename T, typename F>
void with_body(__TVLX_MESSAGE_HEADER* message, F handle) {
  // A block too short for T is dropped here without a response, so the handlers can read every
  // field of T. They get a reference into the block and must not keep it after they return.
  if (tvlx_server_core_agent_message_has(message, sizeof(T))) handle(*tvlx_message_as<T>(message));
}

}  // namespace

// Runs the handler on the calling thread and returns when it is done. The message must not be
// null, as its id is read at once, and must stay alive for the whole call. A new request needs a
// case here with the layout its handler takes.
void tvlx_server_core_agent_process_request_message(__TVLX_MESSAGE_HEADER* message) {
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Receive msg id : %d", message->message_id);
  switch (message->message_id) {
    case TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO:
      process_get_client_info_request();
      break;
    // Accepted and ignored, so that this id does not reach the unknown-id log.
    case TVLX_MESSAGE_ID_AGENT_RESERVED:
      break;
    case TVLX_MESSAGE_ID_AGENT_SET_DISPLAY:
      with_body<TVLX_AGENT_SET_DISPLAY_REQUEST>(message, process_set_display_request);
      break;
    case TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING:
      with_body<TVLX_AGENT_CLIENT_VALUE_REQUEST>(message, process_set_display_scaling_request);
      break;
    case TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE:
      with_body<TVLX_AGENT_CLIENT_VALUE_REQUEST>(message, process_set_frame_rate_request);
      break;
    case TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_LIST:
      with_body<TVLX_AGENT_CLIENT_UUID_MESSAGE>(message, process_get_display_list_request);
      break;
    case TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG:
      with_body<TVLX_AGENT_CLIENT_UUID_MESSAGE>(message, process_init_client_config_request);
      break;
    case TVLX_MESSAGE_ID_AGENT_SET_AUTO_START:
      with_body<TVLX_AGENT_SET_AUTO_START_REQUEST>(message, process_set_auto_start_request);
      break;
    case TVLX_MESSAGE_ID_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE:
      with_body<TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST>(
          message, process_get_virtual_display_available_request);
      break;
    default:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"unknown message id : %d", message->message_id);
      break;
  }
}
