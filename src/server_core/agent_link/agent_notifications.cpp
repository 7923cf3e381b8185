/*
 * Builds the notifications the core sends to the agent and passes them to the agent link. The
 * usual path is to check that the agent is there, allocate a block with its id and type, fill it
 * from the client context or global state, and give it to send, after which the block is the
 * agent's or already freed. Such blocks travel on a thread each, so two sent in a row may reach
 * the agent in either order. Touch-end notices differ: the tablet's own worker delivers them one
 * by one.
 */
#include "server_core/agent_link/agent_notifications.h"

#include <cstring>

#include "common/messages/agent_messages.h"
#include "common/text/text.h"
#include "server_core/agent_link/agent_link.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/connection/worker_threads.h"
#include "server_core/connection/client_list.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"
#include "server_core/stream/proc_manager.h"

namespace {

bool connection_manager_ready(const char* function) {
  if (tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) return true;
  TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"conn_mgr is not vaild");
  return false;
}

std::wstring field_text(const char16_t* field, size_t chars) {
  return tvlx::text::utf16_to_wide(tvlx::text::utf16_from_field(field, chars));
}

// T must begin with its message header, since the block is allocated as a header and then cast;
// sizeof(T) makes room for the whole notification. Null when the allocation fails.
template <typename T>
T* new_notification(uint16_t id) {
  return reinterpret_cast<T*>(tvlx_message_new(sizeof(T), id, TVLX_MESSAGE_TYPE_NOTIFICATION));
}

// T needs a member named header. The block must not be used after this call, whatever it returns,
// because a failed send has freed it.
template <typename T>
int send(const char* function, const wchar_t* name, T* block) {
  return tvlx_server_core_agent_send_or_free(function, name, &block->header, sizeof(T));
}

void log_display_list(const TVLX_DISPLAY_LIST& list) {
  // The count is capped to keep the index inside display_info: a count of TVLX_MAX_DISPLAYS + 3
  // logs TVLX_MAX_DISPLAYS entries.
  const size_t count = std::min<size_t>(list.display_info_count, TVLX_MAX_DISPLAYS);
  for (size_t i = 0; i < count; ++i) {
    const TVLX_DISPLAY_INFO& d = list.display_info[i];
    TVLX_LOG_AS("tvlx_server_core_agent_manager_send_display_changed_notification", LOG_LEVEL_INFO,
                LOG_TYPE_SOCKET,
                L"display_name: %s (%d), display_desc: %s (%d), virtual_display: %d, selected: %d",
                field_text(d.display_name, 256).c_str(), d.display_name_length,
                field_text(d.display_desc, 256).c_str(), d.display_desc_length, d.virtual_display,
                d.selected);
  }
}

}  // namespace

int tvlx_server_core_agent_send_connect_status_notification(const ClientContextPtr& context,
                                                           uint16_t status) {
  if (!context || !tvlx_server_core_agent_ready(__func__)) return -1;
  auto* m = new_notification<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>(TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate noti_connect_status buffer");
    return -1;
  }
  m->connect_status = status;
  m->client_info = context->client_info;
  // A missing connection manager is logged but does not hold the notification back; client_count
  // is then left as allocated.
  if (tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) {
    m->client_count = static_cast<uint32_t>(tvlx_server_core_client_list_count());
  } else {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connection manager is null");
  }
  m->display_scaling = context->display_scaling;
  m->frame_rate = static_cast<uint16_t>(context->frame_rate);
  return send(__func__, L"noti_agent_connect_status", m);
}

void tvlx_server_core_agent_manager_send_display_changed_notification(const ClientContextPtr& context) {
  if (!context || !tvlx_server_core_agent_ready(__func__) || !connection_manager_ready(__func__)) return;
  auto* m = new_notification<TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION>(TVLX_MESSAGE_ID_DISPLAY_CHANGED);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate noti_display_changed buffer");
    return;
  }
  // Stays null until a connected tablet is found. With USB connected it is context itself;
  // otherwise a Wi-Fi tablet from the whole list serves, so the notification can describe another
  // tablet than the one passed in.
  ClientContextPtr chosen;
  if (tvlx_server_core_client_get_target_state(context->usb_target) == TVLX_CLIENT_STATE_CONNECTED) {
    chosen = context;
    tvlx_server_core_connection_manager_get_display_list(context, &m->display_list, 1);
    log_display_list(m->display_list);
  } else {
    // The search does not end at the first match: with A and B both on Wi-Fi, in that order,
    // chosen ends as B.
    for (const auto& c : tvlx_server_core_client_list_copy()) {
      if (tvlx_server_core_client_get_target_state(c->wifi_target) != TVLX_CLIENT_STATE_CONNECTED) continue;
      chosen = c;
      tvlx_server_core_connection_manager_get_display_list(c, &m->display_list, 1);
    }
  }
  if (!chosen) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client not found, do not send display changed notification");
    // Nothing was sent, so the block is still owned here.
    tvlx_message_free(&m->header);
    return;
  }
  m->client_app_type = chosen->client_info.client_app_type;
  send(__func__, L"noti_display_changed", m);
}

void tvlx_server_core_agent_manager_send_connect_type_notification(const ClientContextPtr& context,
                                                                   uint16_t usb_state,
                                                                   uint16_t wifi_state) {
  if (!context || !tvlx_server_core_agent_ready(__func__) || !connection_manager_ready(__func__)) return;
  auto* m = new_notification<TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION>(
      TVLX_MESSAGE_ID_AGENT_CLIENT_CONNECT_TYPE);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate noti_connect_type_changed buffer");
    return;
  }
  m->client_info = context->client_info;
  // The states come from the caller instead of context, so the agent gets the values the caller
  // acted on even if a route changes meanwhile.
  m->usb_state = usb_state;
  m->wifi_state = wifi_state;
  send(__func__, L"noti_connect_type_changed", m);
}

// No check for the agent comes first: tvlx_server_core_agent_async_send makes it, and on failure
// send frees the block and returns the error.
int tvlx_server_core_agent_send_amds_state_notification(uint16_t state) {
  auto* m = new_notification<TVLX_AGENT_AMDS_STATE_NOTIFICATION>(TVLX_MESSAGE_ID_AGENT_AMDS_STATE);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate noti_amds_state buffer");
    return -1;
  }
  m->state = state;
  return send(__func__, L"noti_amds_state", m);
}

int tvlx_server_core_agent_send_device_changed_notification() {
  auto* m = new_notification<TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION>(TVLX_MESSAGE_ID_AGENT_DEVICE_CHANGED);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate noti_agent_device_changed buffer");
    return -1;
  }
  // The field carries the number of tablets in the client list, not a yes or no.
  m->device_changed = static_cast<uint32_t>(tvlx_server_core_client_list_count());
  return send(__func__, L"noti_agent_device_changed", m);
}

namespace {

// The request slot's worker calls this without arguments, so the notice is a bare header that
// names no tablet. Its log lines carry the name of the public function that posted it.
void send_touch_end_notice() {
  if (!tvlx_server_core_agent_ready("tvlx_server_core_agent_manager_send_touch_end_notification")) return;
  auto* m = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_TOUCH_END,
                             TVLX_MESSAGE_TYPE_NOTIFICATION);
  if (m == nullptr) {
    TVLX_LOG_AS("tvlx_server_core_agent_manager_send_touch_end_notification", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                L"memory allocation faild!");
    return;
  }
  // The synchronous sender holds the worker until the agent is done;
  // tvlx_server_core_agent_async_send would return at once and let threads pile up while contacts
  // end quickly.
  if (tvlx_server_core_agent_send_here(m) != 0) {
    TVLX_LOG_AS("tvlx_server_core_agent_manager_send_touch_end_notification", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                L"noti_touch_end send failed.");
    tvlx_message_free(m);
  }
}

}  // namespace

void tvlx_server_core_agent_manager_send_touch_end_notification(const ClientContextPtr& context) {
  // A tablet can end contacts far faster than the agent takes the notices:
  // they go out one at a time on the tablet's own worker, and of those that
  // arrive meanwhile only the newest waits (they all say the same).
  tvlx_server_core_request_slot_post(context, context->notice_lock, context->touch_end_notices, send_touch_end_notice,
                                     false);
}

void tvlx_server_core_agent_manager_send_capture_init_notification() {
  if (tvlx_server_core_agent_ready(__func__) && connection_manager_ready(__func__)) {
    auto* m = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_CAPTURE_INIT,
                               TVLX_MESSAGE_TYPE_NOTIFICATION);
    if (m == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"memory allocation faild!");
    } else {
      tvlx_server_core_agent_send_or_free(__func__, L"noti_capture_init", m, sizeof(*m));
    }
  }
  // Outside the condition, so the device count is attempted even when the capture-init
  // notification was skipped or failed.
  tvlx_server_core_agent_send_device_changed_notification();
}

int tvlx_server_core_agent_send_error_alert_notification(const char16_t* code) {
  if (!tvlx_server_core_agent_ready(__func__)) return -1;
  auto* m = new_notification<TVLX_AGENT_SERVICE_ERROR_NOTIFICATION>(TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate noti_service_error_mesage buffer");
    return -1;
  }
  // Room for the code and its terminator; the rest stays zero.
  const std::u16string text = tvlx::text::utf16_from_field(code, std::size(m->alert_code) - 1);
  // For an alert_code of 8 units at most 7 would be copied, so the last one keeps the zero that
  // ends the text.
  std::copy(text.begin(), text.end(), m->alert_code);
  return send(__func__, L"noti_service_error_mesage", m);
}
