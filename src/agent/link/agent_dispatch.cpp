/*
 * Sorts a message from the core by type, then by id, and frees it once its handler has returned.
 * Requests go to the capture library, whose answer becomes the return value. Most responses and
 * notifications are logged or checked for length, and those meant for the window are posted as a
 * WindowMessage. The block is gone after dispatch, so whatever the window needs is copied into a
 * shared vector first. message_length counts only the bytes after the header, which is why record
 * sizes are compared less kHeader. Some payloads include the header and others start at the body,
 * so sender and receiver of each window message must agree on it.
 */
#include "agent/link/agent_dispatch.h"

#include <cstring>
#include <vector>

#include "agent/link/capture_library.h"
#include "agent/link/link_state.h"
#include "agent/link/touch_end.h"
#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"

using namespace tvlx::agent;

namespace {

constexpr size_t kHeader = sizeof(__TVLX_MESSAGE_HEADER);
constexpr size_t kDisplayListBytes = sizeof(TVLX_DISPLAY_LIST);

const uint8_t* bytes_of(const __TVLX_MESSAGE_HEADER* m) { return reinterpret_cast<const uint8_t*>(m); }

// The copy is shared and const, so it outlives the core's block and no receiver can change it
// under another.
std::shared_ptr<const std::vector<uint8_t>> copy_of(const uint8_t* from, size_t size) {
  return std::make_shared<const std::vector<uint8_t>>(from, from + size);
}

// The body is there and long enough for what is copied from it; logs under
// the handler's name when not.
bool has_body(const __TVLX_MESSAGE_HEADER* m, size_t needed, const char* handler) {
  // Length 0 gets a log line of its own and always fails, whatever `needed` is. With `needed` 1,
  // length 0 logs "has no body" and length 1 passes.
  if (m->message_length == 0) {
    TVLX_LOG_AS(handler, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"has no body");
    return false;
  }
  if (m->message_length < needed) {
    TVLX_LOG_AS(handler, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"body too short: %u, expected %u", m->message_length,
                static_cast<unsigned>(needed));
    return false;
  }
  return true;
}

// Without a window the message is logged and dropped together with its copy; nothing is kept for a
// window that appears later.
void post(const char* handler, WindowMessage message) {
  WindowTarget* window = link_window();
  if (window == nullptr) {
    TVLX_LOG_AS(handler, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"no window, message 0x%x dropped", message.message);
    return;
  }
  window->post(std::move(message));
}

// The body is a display list followed by a two-byte app type, hence the + 2 in the check. The list
// is posted without the header, and the app type travels beside it as a plain number.
void display_changed(const __TVLX_MESSAGE_HEADER* m) {
  const char* name = "tvlx_server_agent_process_display_changed_notification";
  if (!has_body(m, kDisplayListBytes + 2, name)) return;
  uint16_t app_type = 0;
  // memcpy reads the value at any offset, so the end of the list need not be aligned for a
  // uint16_t.
  std::memcpy(&app_type, bytes_of(m) + kHeader + kDisplayListBytes, 2);
  post(name, {WM_TVLX_DISPLAY_CHANGED, 0, app_type, copy_of(bytes_of(m) + kHeader, kDisplayListBytes)});
}

// Posts the whole record, header included, so the receiver can read it as the same struct. Bytes
// beyond that struct are not copied.
void connect_status(const __TVLX_MESSAGE_HEADER* m) {
  const char* name = "tvlx_server_agent_process_connect_status_notification";
  constexpr size_t size = sizeof(TVLX_AGENT_CONNECT_STATUS_NOTIFICATION);
  // `size` includes the header and message_length does not. For a 20-byte header and a 100-byte
  // record, the body must have at least 80 bytes.
  if (!has_body(m, size - kHeader, name)) return;
  const auto* n = reinterpret_cast<const TVLX_AGENT_CONNECT_STATUS_NOTIFICATION*>(m);
  const TVLX_CLIENT_INFO& info = n->client_info;
  TVLX_LOG_AS(name, LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
              L"connect_status: %d, client_uuid: %s, client_name: %s, client_name_length: %d", n->connect_status,
              tvlx::text::wide(tvlx::text::utf16_from_field(info.client_uuid, 128)).c_str(),
              tvlx::text::wide(tvlx::text::utf16_from_field(info.client_name, 256)).c_str(),
              info.client_name_length);
  post(name, {WM_TVLX_CONNECT_STATUS, 0, 0, copy_of(bytes_of(m), size)});
}

// Works like connect_status: the full record with its header is posted. The two logged states are
// usb_state and wifi_state, in that order.
void connect_type(const __TVLX_MESSAGE_HEADER* m) {
  const char* name = "tvlx_server_agent_process_client_connect_type_notification";
  constexpr size_t size = sizeof(TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION);
  if (!has_body(m, size - kHeader, name)) return;
  const auto* n = reinterpret_cast<const TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION*>(m);
  TVLX_LOG_AS(name, LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client_uuid: %s, client_state: %d, client_state_net: %d",
              tvlx::text::wide(tvlx::text::utf16_from_field(n->client_info.client_uuid, 128)).c_str(), n->usb_state,
              n->wifi_state);
  post(name, {WM_TVLX_CLIENT_CONNECT_TYPE, 0, 0, copy_of(bytes_of(m), size)});
}

void device_changed(const __TVLX_MESSAGE_HEADER* m) {
  const char* name = "tvlx_server_agent_process_device_changed_notification";
  constexpr size_t size = sizeof(TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION);
  // The check must come before the log line, which already reads a field of the body.
  if (!has_body(m, size - kHeader, name)) return;
  TVLX_LOG_AS(name, LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"device_changed: %d",
              reinterpret_cast<const TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION*>(m)->device_changed);
  post(name, {WM_TVLX_DEVICE_CHANGED, 0, 0, copy_of(bytes_of(m), size)});
}

// Unlike the notifications that post a whole record, this one posts the body alone, so the code
// starts at byte 0 of the payload.
void service_error(const __TVLX_MESSAGE_HEADER* m) {
  const char* name = "tvlx_server_agent_process_service_error_notification";
  constexpr size_t body = sizeof(TVLX_AGENT_SERVICE_ERROR_NOTIFICATION) - kHeader;
  if (!has_body(m, body, name)) return;
  // Tested here as well as in post(), so a missing window is logged under the alert's own name and
  // no copy is made.
  if (link_window() == nullptr) {
    TVLX_LOG_AS("TVLX_PIG::SendErrorAlert", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"m_hwnd null");
    return;
  }
  std::vector<uint8_t> code(bytes_of(m) + kHeader, bytes_of(m) + kHeader + body);
  // The terminator is written into the copy, as the message is const. A code that fills the whole
  // field loses its last two bytes.
  code[body - 2] = code[body - 1] = 0;  // the code is read as a terminated string
  post(name, {WM_USER_ERROR_ALERT, 0, 0, std::make_shared<const std::vector<uint8_t>>(std::move(code))});
}

// Reads header fields only, so it can run before the body has been checked. The status it logs is
// taken from message_reserved.
void log_response(const __TVLX_MESSAGE_HEADER* m, const char* name) {
  TVLX_LOG_AS(name, LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
              L"message_id: %d, message_type: %d, message_length: %d, message_status: %d", m->message_id,
              m->message_type, m->message_length, m->message_reserved);
}

}  // namespace

intptr_t tvlx_server_agent_process_request_message(const __TVLX_MESSAGE_HEADER* message) {
  switch (message->message_id) {
    case TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER:
    case TVLX_MESSAGE_ID_AGENT_START_CAPTURE:
    case TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE:
      // The library's answer is passed back unchanged as an address, with 0 for none. The window
      // is not involved.
      return capture_library_answer(message);
    default:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"unknown message id : %d", message->message_id);
      return 0;
  }
}

void tvlx_server_agent_process_response_message(const __TVLX_MESSAGE_HEADER* message) {
  // Only an address at this point; the cases below read through it after has_body() has passed.
  const uint8_t* body = bytes_of(message) + kHeader;
  switch (message->message_id) {
    // This response and the next two are only logged; the window hears nothing of them.
    case TVLX_MESSAGE_ID_AGENT_SET_DISPLAY:
      log_response(message, "tvlx_server_agent_process_set_display_response");
      break;
    case TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING:
      log_response(message, "tvlx_server_agent_process_set_display_scaling_response");
      break;
    case TVLX_MESSAGE_ID_AGENT_SET_AUTO_START:
      log_response(message, "tvlx_server_agent_process_set_auto_start_response");
      break;
    case TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_LIST: {
      const char* name = "tvlx_server_agent_process_get_display_list_response";
      log_response(message, name);
      constexpr size_t needed = sizeof(TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE) - kHeader;
      if (has_body(message, needed, name)) {
        // Copies message_length bytes rather than `needed`, so anything after the fixed record
        // reaches the window too. The payload starts at the body, without the header.
        post(name, {WM_TVLX_DISPLAY_LIST, 0, 0, copy_of(body, message->message_length)});
      }
      break;
    }
    case TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG: {
      const char* name = "tvlx_server_agent_process_init_client_config_response";
      log_response(message, name);
      constexpr size_t size = sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE);
      if (has_body(message, size - kHeader, name)) {
        // Here the header is part of the payload and the size is fixed, unlike the display list
        // above.
        post(name, {WM_TVLX_INIT_CLIENT_CONFIG, 0, 0, copy_of(bytes_of(message), size)});
      }
      break;
    }
    case TVLX_MESSAGE_ID_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE: {
      const char* name = "tvlx_server_agent_process_get_virtual_display_available_response";
      log_response(message, name);
      // A single byte is the whole answer, so it travels as a number and the payload stays null.
      if (has_body(message, 1, name)) post(name, {WM_TVLX_VIRTUAL_DISPLAY_AVAILABLE, body[0], 0, nullptr});
      break;
    }
    default:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"unknown message id : %d", message->message_id);
      break;
  }
}

void tvlx_server_agent_process_notification_message(const __TVLX_MESSAGE_HEADER* message) {
  switch (message->message_id) {
    case TVLX_MESSAGE_ID_DISPLAY_CHANGED: display_changed(message); break;
    case TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS: connect_status(message); break;
    case TVLX_MESSAGE_ID_AGENT_CLIENT_CONNECT_TYPE: connect_type(message); break;
    case TVLX_MESSAGE_ID_AGENT_DEVICE_CHANGED: device_changed(message); break;
    // Both ids carry the same record and share one handler.
    case TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR:
    case TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR_2: service_error(message); break;
    case TVLX_MESSAGE_ID_AGENT_AMDS_STATE:
      // Only logged, but the state lies in the body, so a length of 0 or 1 is refused first.
      if (message->message_length < 2) {
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"has no body");
      } else {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"amds_state->state: %d",
                 reinterpret_cast<const TVLX_AGENT_AMDS_STATE_NOTIFICATION*>(message)->state);
      }
      break;
    case 213:
      // The crash reporter's test hook; this agent only logs it.
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"PIG Test, forced crash");
      break;
    // This handler and the next take no message, so there is no length to check.
    case TVLX_MESSAGE_ID_AGENT_TOUCH_END: tvlx_server_agent_process_touch_end_notification(); break;
    case TVLX_MESSAGE_ID_AGENT_CAPTURE_INIT: capture_library_init(); break;
    default:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"unknown message id : %d", message->message_id);
      break;
  }
}

// Owns the block from here on. The handlers get it as const and must not keep the pointer, since
// it is freed before this function returns.
intptr_t tvlx_agent_handle_core_message(__TVLX_MESSAGE_HEADER* message) {
  if (message == nullptr) return 0;
  intptr_t result = 0;
  switch (message->message_type) {
    case TVLX_MESSAGE_TYPE_REQUEST: result = tvlx_server_agent_process_request_message(message); break;
    case TVLX_MESSAGE_TYPE_RESPONSE: tvlx_server_agent_process_response_message(message); break;
    case TVLX_MESSAGE_TYPE_NOTIFICATION: tvlx_server_agent_process_notification_message(message); break;
    default:
      TVLX_LOG_AS("tvlx_core_agent_read_handler", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"unknown message type : %d",
                  message->message_type);
      break;
  }
  // Every type ends here, unknown ones included, so the block is freed exactly once. It must stay
  // after the switch, because the handlers read from the block until they return.
  tvlx_message_free(message);
  return result;
}
