/*
 * Routes each message read from a tablet to its handler, first by connection, then by message
 * type, then by message id. The control connection carries requests and notifications, the data
 * connection only input events. Each request, notification and data message passes the Wi-Fi gate
 * before its id is looked at; the gate combines the client's key exchange flag with the state of
 * the route the message came in on. Messages that are refused or unknown are logged and dropped,
 * and the functions return nothing, so the read side is not told.
 */
#include "server_core/connection/tablet_dispatch.h"

#include "common/log/logger.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "server_core/connection/key_exchange.h"
#include "server_core/connection/tablet_input.h"
#include "server_core/connection/tablet_requests.h"

namespace {

// The format text has to hold exactly six integer placeholders in the order version, id, type,
// sequence number, length, reserved, since the header fields are passed in that order.
void log_unknown(const char* function, const wchar_t* what, const TvlxReceiveBuffer& m) {
  const __TVLX_MESSAGE_HEADER& h = m.header;
  TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, what, h.message_ver, h.message_id, h.message_type,
              h.message_seqnum, h.message_length, h.message_reserved);
}

// Returns a copy of the flag taken under its lock; the lock is free again before the message is
// handled, so handlers may take it themselves.
bool key_exchanged(const ClientContextPtr& context) {
  boost::lock_guard<boost::mutex> guard(context->key_exchange_lock);
  return context->key_exchanged;
}

// The Wi-Fi gate, applied to one message of a route.
bool allowed(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t target_type,
             const TvlxReceiveBuffer& m) {
  // Other targets, such as USB, pass without any look at the key exchange or the route state.
  if (target_type != TVLX_CLIENT_TARGET_TYPE_WIFI) return true;
  if (tvlx_server_core_client_wifi_message_allowed(tvlx_server_core_client_get_target_state(route), key_exchanged(context),
                                                  m.header.message_type, m.header.message_id))
    return true;
  TVLX_LOG_AS("tvlx_server_core_client_process_message", LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
              L"message before key exchange dropped, message_id: %d, message_type: %d, client_id: %d", m.header.message_id,
              m.header.message_type, context->client_id);
  // Only this message is dropped; the connection stays open and no answer is sent from here.
  return false;
}

}  // namespace

// Decides from its arguments alone, without locks or logging. A connect-port request passes in any
// state, while a keep-alive notification with key_exchanged false is refused.
bool tvlx_server_core_client_wifi_message_allowed(uint16_t route_state, bool key_exchanged, uint16_t message_type,
                                                  uint16_t message_id) {
  // The type is compared along with the id, so a notification or data message that carries one of
  // these two ids gets no exemption.
  if (message_type == TVLX_MESSAGE_TYPE_REQUEST &&
      (message_id == TVLX_MESSAGE_ID_CONNECT_PORT || message_id == TVLX_MESSAGE_ID_GET_NETWORK_KEY))
    return true;
  // Both conditions are needed because the flag belongs to the client and the state to one route.
  // A client with the flag set is still refused on a Wi-Fi route that is in neither of these two
  // states.
  return key_exchanged &&
         (route_state == TVLX_CLIENT_STATE_KEY_EXCHANGED || route_state == TVLX_CLIENT_STATE_CONNECTED);
}

void tvlx_server_core_client_process_request_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                     uint16_t target_type, const TvlxReceiveBuffer& m) {
  // Logged ahead of the gate, so the trace also shows requests that are then dropped.
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET,
           L"message_id: %d, message_type: %d, message_length: %d, client_id: %d, state_usb: %d, state_wifi:%d, target_type: %d",
           m.header.message_id, m.header.message_type, m.header.message_length, context->client_id,
           tvlx_server_core_client_get_target_state(context->usb_target),
           tvlx_server_core_client_get_target_state(context->wifi_target), target_type);
  if (!allowed(context, route, target_type, m)) return;
  // The id selects a function from the request table; a null result means that no handler exists
  // for it. The handler receives the whole message and decodes the body itself.
  const TvlxRequestHandler handler = tvlx_server_core_client_request_handler(m.header.message_id);
  if (handler == nullptr) {
    log_unknown(__func__,
                L"unknown request, message_ver: %d, message_id: %d, message_type: %d, message_seqnum: %d, message_length:%d, message_reserved: %d",
                m);
    return;
  }
  handler(context, route, target_type, m);
}

void tvlx_server_core_client_process_notification_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                          uint16_t target_type, const TvlxReceiveBuffer& m) {
  if (!allowed(context, route, target_type, m)) return;
  switch (m.header.message_id) {
    case TVLX_MESSAGE_ID_KEEP_ALIVE: {
      // The sequence number is stored as it comes, without comparing it to the previous one; the
      // state lock protects it from other threads that use the route.
      boost::lock_guard<boost::mutex> guard(route.state_lock);
      route.keep_alive_seq_client = m.header.message_seqnum;
      break;
    }
    case TVLX_MESSAGE_ID_CONNECT_COMPLETE:
      tvlx_server_core_client_process_connect_complete_notification_message(context, route, target_type);
      break;
    case TVLX_MESSAGE_ID_CLIENT_FRAME_TIMING:
      // The header's length goes along with the body into the decoder, as the receiver of the
      // timing gets only the decoded structure.
      tvlx_server_core_client_set_frame_timing(
          *context, tvlx_tablet_body_as<TVLX_CLIENT_FRAME_TIMING>(m.body, m.header.message_length));
      break;
    default:
      log_unknown(__func__,
                  L"unknown notification, message_ver: %d, message_id: %d, message_type: %d, message_seqnum: %d, message_length:%d, message_reserved: %d",
                  m);
  }
}

void tvlx_server_core_client_process_data_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                  uint16_t target_type, const TvlxReceiveBuffer& m) {
  if (!allowed(context, route, target_type, m)) return;
  const uint32_t n = m.header.message_length;
  switch (m.header.message_id) {
    // The event functions log their own failures, so their results are ignored here: one event
    // that cannot be injected does not stop the ones after it.
    case TVLX_MESSAGE_ID_STYLUS_EVENT:
      tvlx_server_core_client_process_stylus_event(context, tvlx_tablet_body_as<TVLX_STYLUS_EVENT>(m.body, n));
      break;
    case TVLX_MESSAGE_ID_TOUCH_EVENT:
      tvlx_server_core_client_process_touch_event(context, tvlx_tablet_body_as<TVLX_TOUCH_EVENT>(m.body, n));
      break;
    case TVLX_MESSAGE_ID_KEYBOARD_EVENT:
      tvlx_server_core_client_process_keyboard_event(context, tvlx_tablet_body_as<TVLX_KEYBOARD_EVENT>(m.body, n));
      break;
    default:
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"unknown data message id : %d", m.header.message_id);
  }
}

// Input events are not accepted on this connection: a message of the data type ends in the default
// branch and is only logged.
void tvlx_server_core_client_process_control_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                     uint16_t target_type, const TvlxReceiveBuffer& m) {
  switch (m.header.message_type) {
    case TVLX_MESSAGE_TYPE_REQUEST:
      tvlx_server_core_client_process_request_message(context, route, target_type, m);
      break;
    // Responses are dropped before the gate, as nothing here acts on them.
    case TVLX_MESSAGE_TYPE_RESPONSE:
      TVLX_LOG_AS("tvlx_server_core_client_control_socket_on_read_protocol_body", LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
                  L"Not handle response message yet");
      break;
    case TVLX_MESSAGE_TYPE_NOTIFICATION:
      tvlx_server_core_client_process_notification_message(context, route, target_type, m);
      break;
    default:
      TVLX_LOG_AS("tvlx_server_core_client_control_socket_on_read_protocol_body", LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
                  L"Unknown message type : %d, target_type: %d", m.header.message_type, target_type);
  }
}

void tvlx_server_core_client_process_data_connection_message(const ClientContextPtr& context,
                                                             __TVLX_CLIENT_TARGET& route, uint16_t target_type,
                                                             const TvlxReceiveBuffer& m) {
  // Requests are refused on this connection, including the two that the gate lets through early.
  // On Wi-Fi, input is therefore handled only after the key exchange was completed over the
  // control connection.
  if (m.header.message_type == TVLX_MESSAGE_TYPE_DATA)
    tvlx_server_core_client_process_data_message(context, route, target_type, m);
  else
    TVLX_LOG_AS("tvlx_server_core_client_data_socket_on_read_protocol_body", LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
                L"Unknown message type : %d, target_type: %d", m.header.message_type, target_type);
}
