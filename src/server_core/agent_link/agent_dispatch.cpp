// Entry of the agent's messages and the notifications it sends the core.
#include <cstring>

#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "common/messages/agent_messages.h"
#include "server_core/agent_link/agent_dispatch.h"
#include "server_core/agent_link/agent_link.h"
#include "server_core/agent_link/agent_requests.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "common/log/logger.h"
#include "common/device_presence/device_presence.h"
#include "server_core/core/global_context.h"

namespace {

// USB is tried first, so a tablet connected both ways gets its message over USB; null means that
// neither route is connected.
__TVLX_CLIENT_TARGET* connected_route(__TVLX_CLIENT_CONTEXT& c) {
  if (tvlx_server_core_client_get_target_state(c.usb_target) == TVLX_CLIENT_STATE_CONNECTED) {
    return &c.usb_target;
  }
  if (tvlx_server_core_client_get_target_state(c.wifi_target) == TVLX_CLIENT_STATE_CONNECTED) {
    return &c.wifi_target;
  }
  return nullptr;
}

// Forwards the agent's analytics record unchanged to every connected tablet.
void process_analytics_notification(const __TVLX_MESSAGE_HEADER* message) {
  // message_length counts the bytes after the header, so this is the whole block.
  const size_t size = sizeof(__TVLX_MESSAGE_HEADER) + message->message_length;
  for (const auto& client : tvlx_server_core_client_list_copy()) {
    // Each tablet needs a block of its own: a successful send keeps it, while a failed send or a
    // missing route leaves it to be freed here.
    __TVLX_MESSAGE_HEADER* copy = tvlx_message_alloc(size);
    if (copy == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to allocate analytics buffer");
      // A failed allocation ends the loop, so the tablets not yet reached get nothing, whereas a
      // missing route skips just that tablet.
      break;
    }
    std::memcpy(copy, message, size);
    __TVLX_CLIENT_TARGET* route = connected_route(*client);
    if (route == nullptr) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_ANALYTICS has no connection.");
      tvlx_message_free(copy);
      continue;
    }
    const int ret = tvlx_server_core_socket_async_send(client, route->control_socket, copy, size);
    if (ret == 0) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_ANALYTICS send success");
    } else {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_ANALYTICS send error, ret: %d ", ret);
      tvlx_message_free(copy);
    }
  }
}

// The agent is leaving: every route that is not idle is closed before the
// (synchronous) call returns, and none is connected again: the reads these
// closes break would otherwise reconnect the tablet a second later, while
// the agent is still ending and before it cleans the core up.
void process_agent_exit_notification() {
  // Set before the first close, or a read broken by that close could still find the flag down.
  // Without a connection manager the routes are closed all the same.
  if (const auto m = tvlx_server_core_connection_manager()) m->agent_left = true;
  for (const auto& client : tvlx_server_core_client_list_copy()) {
    for (__TVLX_CLIENT_TARGET* route : {&client->usb_target, &client->wifi_target}) {
      // Only NONE is skipped: a route in another state, DISCONNECTED included, is stopped and
      // closed.
      if (tvlx_server_core_client_get_target_state(*route) == TVLX_CLIENT_STATE_NONE) continue;
      tvlx_server_core_client_stop_target_threads(*route);
      tvlx_server_core_client_close_target_sockets(*route);
      tvlx_server_core_client_set_target_state(*route, TVLX_CLIENT_STATE_DISCONNECTED);
    }
  }
}

}  // namespace

bool tvlx_server_core_agent_message_has(const __TVLX_MESSAGE_HEADER* message, size_t block_size) {
  // The sum is taken in size_t. With message_length 0 there is just the header, so a block_size of
  // sizeof(__TVLX_MESSAGE_HEADER) passes and one byte more fails.
  if (sizeof(__TVLX_MESSAGE_HEADER) + static_cast<size_t>(message->message_length) >= block_size) {
    return true;
  }
  TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"message_id: %d, message_length: %d is too short, dropped",
           message->message_id, message->message_length);
  return false;
}

// The checks form a chain that ends at the first one that applies: a missing HID device is
// reported and a missing display is then not looked for, and connecting is started only when both
// devices answer and no tablet is connected. Whatever the chain did, tablets already connected are
// then announced again, so an agent that starts after them learns of them. Without a connection
// manager nothing is done.
void tvlx_server_core_agent_process_agent_start_notification() {
  if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"conn_mgr is not vaild");
    return;
  }
  if (DiagnosticHidDevice(0) != DIAGNOSTIC_STATE_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"alert notification to agent - hid device not available");
    tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_VIRTUAL_HID_MISSING);
  } else if (DiagnosticDisplpayDevice(0) != DIAGNOSTIC_STATE_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
             L"alert notification to agent - virtual display device not available");
    tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_VIRTUAL_DISPLAY_MISSING);
  } else if (tvlx_server_core_client_get_connected_count() <= 0) {
    tvlx_server_core_client_process_connect_client();
  } else {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"there is already socket connected device");
  }
  for (const auto& client : tvlx_server_core_client_list_copy()) {
    // Both states are read once and passed on below, so the connect-type notification carries the
    // same values that the test here saw.
    const uint16_t usb = tvlx_server_core_client_get_target_state(client->usb_target);
    const uint16_t wifi = tvlx_server_core_client_get_target_state(client->wifi_target);
    if (usb != TVLX_CLIENT_STATE_CONNECTED && wifi != TVLX_CLIENT_STATE_CONNECTED) continue;
    // The notifications read the tablet's settings, which the agent's
    // requests change; the slow work above stays outside the lock, which the
    // tablets' display requests also take.
    boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
    // All three are built under one hold of the lock, so the settings cannot change between them;
    // it is released before the next tablet.
    tvlx_server_core_agent_send_connect_status_notification(client, 1);
    tvlx_server_core_agent_manager_send_display_changed_notification(client);
    tvlx_server_core_agent_manager_send_connect_type_notification(client, usb, wifi);
  }
}

void tvlx_server_core_agent_process_notification_message(__TVLX_MESSAGE_HEADER* message) {
  switch (message->message_id) {
    case TVLX_MESSAGE_ID_ANALYTICS:
      process_analytics_notification(message);
      break;
    case TVLX_MESSAGE_ID_AGENT_START:
      tvlx_server_core_agent_process_agent_start_notification();
      // Sent after the start handling, and also when that gave up early, as it reports no result.
      tvlx_server_core_agent_manager_send_capture_init_notification();
      break;
    case TVLX_MESSAGE_ID_AGENT_EXIT:
      process_agent_exit_notification();
      break;
    default:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"unknown message id : %d", message->message_id);
      break;
  }
}

void tvlx_server_core_agent_message_handler(__TVLX_MESSAGE_HEADER* message) {
  switch (message->message_type) {
    case TVLX_MESSAGE_TYPE_REQUEST:
      tvlx_server_core_agent_process_request_message(message);
      break;
    case TVLX_MESSAGE_TYPE_NOTIFICATION:
      tvlx_server_core_agent_process_notification_message(message);
      break;
    // A block of type TVLX_MESSAGE_TYPE_RESPONSE ends here like an unknown type: it is logged and
    // nothing else happens.
    default:
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"message_type: %d, unknown", message->message_type);
      break;
  }
}
