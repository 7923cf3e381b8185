/*
 * Settles the network key with a tablet and then marks its route connected. A request is checked
 * for size and handed to the USB or the Wi-Fi path: USB may issue a new key for the app type,
 * while Wi-Fi accepts only the key already stored. If the same tablet is found on the other route,
 * one context ends up owning both routes and the other leaves the client list. The
 * connect-complete message comes after that, moves the route to connected, and starts the work
 * that belongs to a client as a whole. Route resets and thread starts go to a worker, because this
 * code runs on the I/O thread and must not wait there.
 */
#include "server_core/connection/key_exchange.h"

#include "common/log/logger.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "platform/security/random.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connect_threads.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/keep_alive.h"
#include "server_core/connection/tablet_messages.h"
#include "server_core/settings/config_client.h"
#include "server_core/settings/config_manager.h"
#include "server_core/transport/wifi/discovery_manager.h"

namespace {

// Expands to four arguments, highest byte first, to match "%d.%d.%d.%d": 0xC0A80105 gives 192,
// 168, 1, 5. The parameter is evaluated four times, so pass a plain unsigned local and not an
// atomic field.
#define TVLX_IPV4(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

constexpr uint32_t kNewKeyPauseMs = 1500;

// The key comes from context->network_key, so a caller that accepts the tablet must store it there
// first. TVLX_ERROR_NETWORK_KEY_GENERATED is not among the refusals: that answer carries the fresh
// key, which is how the tablet learns it.
void answer(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint32_t result) {
  // Refusals carry key 0; the PC never hands its key to a refused tablet.
  const bool refused = result == TVLX_ERROR_MESSAGE_VER_MOBILE_LOW || result == TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH ||
                       result == TVLX_ERROR_OTHER_CLIENT_CONNECTED;
  const TVLX_NETWORK_KEY body{refused ? 0u : context->network_key.load(), 0};
  tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_GET_NETWORK_KEY, result, &body, sizeof(body),
                                      L"resp_get_network_key send failed. error_cocde: %d ");
}

// 11, 12 or 0 for a tablet's protocol version.
uint32_t version_result(const ClientContextPtr& context, uint32_t version, bool with_app_type) {
  // Used for the log lines only. The Wi-Fi path passes with_app_type as false because its context
  // has not taken over the tablet's app type at that point.
  const int app_type = context->client_info.client_app_type;
  // Only an exact match passes: one below TVLX_PROTOCOL_VER yields the LOW result, one above it
  // the HIGH result.
  if (version < TVLX_PROTOCOL_VER) {
    if (with_app_type)
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
               L"TVLX_ERROR_MESSAGE_VER_MOBILE_LOW - protocol version mobile: %d, server: %d, app_type : %d", version,
               TVLX_PROTOCOL_VER, app_type);
    else
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_ERROR_MESSAGE_VER_MOBILE_LOW - protocol version mobile: %d, server: %d",
               version, TVLX_PROTOCOL_VER);
    return TVLX_ERROR_MESSAGE_VER_MOBILE_LOW;
  }
  if (version > TVLX_PROTOCOL_VER) {
    if (with_app_type)
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
               L"TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH - protocol version mobile: %d, server: %d, app_type : %d", version,
               TVLX_PROTOCOL_VER, app_type);
    else
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH - protocol version mobile: %d, server: %d",
               version, TVLX_PROTOCOL_VER);
    return TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH;
  }
  return TVLX_RESULT_SUCCESS;
}

// The format must consume ten values in this order: app type, client id, client type, USB state,
// Wi-Fi state, device id and the four address bytes. A format with another order or count would
// print wrong values or read past the arguments.
void log_pairing(const char* line, const ClientContextPtr& c, const wchar_t* format) {
  // The address is loaded once, so the four printed bytes belong to the same value even if another
  // thread changes it meanwhile.
  const uint32_t a = c->service_address;
  TVLX_LOG_AS(line, LOG_LEVEL_INFO, LOG_TYPE_SOCKET, format, c->client_info.client_app_type, c->client_id, c->client_type.load(),
              tvlx_server_core_client_get_target_state(c->usb_target),
              tvlx_server_core_client_get_target_state(c->wifi_target), c->device_id.load(), TVLX_IPV4(a));
}

// Threads may only start from a worker: the I/O thread hands the start over.
void start_control_thread_later(const ClientContextPtr& c, uint16_t target_type) {
  // The pointer is captured by value, since the caller's reference may be gone by the time the
  // worker runs.
  tvlx_server_core_worker_start([c, target_type] { tvlx_server_core_client_create_connect_control_port_thread(c, target_type); });
}

// An answer goes out when the tablet is refused or accepted on this context. The other exits send
// none: both cases that join the route with a Wi-Fi one, and a failed key generation. Those leave
// it to a new connection to carry on.
void key_exchange_usb(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, const TvlxReceiveBuffer& m,
                      uint32_t tablet_key) {
  uint32_t result = version_result(context, m.header.message_ver, true);
  const uint16_t app_type = context->client_info.client_app_type;
  // Tested only after the version passed, so a tablet with the wrong version gets the version
  // error even while another client is connected.
  if (result == TVLX_RESULT_SUCCESS && tvlx_server_core_client_other_client_is_connected(context)) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"other client is connected, returns TVLX_ERROR_OTHER_CLIENT_CONNECTED, app_type : %d",
             app_type);
    result = TVLX_ERROR_OTHER_CLIENT_CONNECTED;
  }
  if (result != TVLX_RESULT_SUCCESS) {
    answer(context, route, result);
    return;
  }
  const uint32_t stored = tvlx_server_core_config_manager_get_key(app_type);
  context->network_key = stored;
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"key exchange usb, client_id: %d, app_type: %d", context->client_id, app_type);
  // Set before the keys are compared, so the branches below start from the key-exchanged state and
  // must change it themselves when they end differently.
  tvlx_server_core_client_set_target_state(route, TVLX_CLIENT_STATE_KEY_EXCHANGED);
  // Zero means that no key is stored and must not count as a match: stored 0 with tablet 0 goes to
  // the new-key branch, as does stored 7 with tablet 9. Only 7 with 7 continues here.
  if (stored != 0 && stored == tablet_key) {
    const ClientContextPtr other = tvlx_server_core_get_matching_net_same_app_type_client_context(app_type);
    // This context already holds a Wi-Fi route that has exchanged its key but is not connected
    // yet. The USB route goes back to ready and a worker opens its control connection again.
    if (other == context && tvlx_server_core_client_get_target_state(context->wifi_target) == TVLX_CLIENT_STATE_KEY_EXCHANGED) {
      log_pairing("tvlx_server_core_client_process_key_exchange_usb", context,
                  L"Postpone usb conneting - app_type: %d, client_id: %d, client_type: %d, state_usb: %d, state_wifi: %d, device_id: %d, address: %d.%d.%d.%d");
      tvlx_server_core_client_set_target_state(route, TVLX_CLIENT_STATE_READY);
      start_control_thread_later(context, TVLX_CLIENT_TARGET_TYPE_USB);
      return;
    }
    if (other && other != context) {
      // The same tablet, known on Wi-Fi: it takes over the USB identity.
      other->device_id = context->device_id.load();
      other->product_id = context->product_id.load();
      other->location_id = context->location_id.load();
      tvlx_server_core_client_set_serial(*other, tvlx_server_core_client_serial(*context));
      // The Wi-Fi context survives here, so this one must leave the list or the same tablet would
      // be listed twice.
      tvlx_server_core_client_list_remove(context);
      // The type bits have to be copied before the next line clears them, otherwise the surviving
      // context would not count as a USB client.
      other->client_type |= context->client_type;
      context->client_type = 0;
      // Ready is one of the two states that the USB reconnect in read_loop.cpp picks up for listed
      // clients.
      tvlx_server_core_client_set_target_state(other->usb_target, TVLX_CLIENT_STATE_READY);
      log_pairing("tvlx_server_core_client_process_key_exchange_usb", other,
                  L"Reconnect USB client - app_type: %d, client_id: %d, client_type: %d, state_usb: %d, state_wifi: %d, device_id: %d, address: %d.%d.%d.%d");
      // This context's USB route is reset off the I/O thread (it waits for threads).
      tvlx_server_core_worker_start([context] { tvlx_server_core_client_reset_target(context, TVLX_CLIENT_TARGET_TYPE_USB); });
      return;
    }
    // Reached when no Wi-Fi context has this app type, or when it is this very context and its
    // Wi-Fi route is not in the key-exchanged state. The stored key simply stays valid.
    result = TVLX_RESULT_SUCCESS;
  } else {
    const uint32_t key = tvlx_server_core_client_new_network_key();
    if (key == 0) {
      // No guessable key is ever handed out: the exchange is refused without
      // an answer and the route closes; its reconnect tries again.
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
               L"network key not generated (random source failed), key exchange refused - client_id: %d",
               context->client_id);
      context->network_key = 0;
      // Takes back the key-exchanged state set above, as no key was agreed. The read loop then
      // posts its next read on the closed socket, and the error from it leads to the reconnect.
      tvlx_server_core_client_set_target_state(route, TVLX_CLIENT_STATE_CONTROL_CONNECTED);
      tvlx_server_core_socket_close(route.control_socket);
      return;
    }
    context->network_key = key;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"new network key generated for client_id: %d", context->client_id);
    // Keys are stored per app type, so this replaces the former one, and a tablet that still sends
    // the old key no longer matches.
    tvlx_server_core_config_manager_set_key(app_type, key);
    result = TVLX_ERROR_NETWORK_KEY_GENERATED;
    // A tablet of this app type paired on Wi-Fi is void now.
    if (const ClientContextPtr wifi = tvlx_server_core_get_matching_net_same_app_type_client_context(app_type);
        wifi && wifi != context) {
      tvlx_server_core_client_list_remove(wifi);
      // Clears only the Wi-Fi bit and keeps the others. The complement is computed as int, so the
      // cast brings it back to 16 bits: for a bit 0x0002 the mask is 0xFFFD.
      wifi->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_WIFI);
      tvlx_server_core_worker_start([wifi] { tvlx_server_core_client_reset_target(wifi, TVLX_CLIENT_TARGET_TYPE_WIFI); });
    }
    // Wi-Fi lookup stays paused while the tablet takes in its new key; the connect-complete
    // message of a USB route resumes it.
    tvlx_server_core_discovery_manager_pause_lookup_thread();
    if (!tvlx_server_core_client_list_contains(context)) {
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"failed to found matching context from client_list");
      tvlx_server_core_client_list_add(context);
    }
    // The pause after a new key holds this route's next read, not the I/O thread.
    route.read_delay_ms = kNewKeyPauseMs;
  }
  tvlx_server_core_config_manager_key_exchanged(context);
  log_pairing("tvlx_server_core_client_process_key_exchange_usb", context,
              L"usb pairing accepted - app_type: %d, client_id: %d, client_type: %d, state_usb: %d, state_wifi: %d, device_id: %d, address: %d.%d.%d.%d");
  answer(context, route, result);
}

// The peer's app type is taken only with its key: until then a Wi-Fi peer
// is no tablet of any app type, so no other tablet's exchange, merge or
// "other client connected" test can see it.
void key_exchange_wifi(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, const TvlxReceiveBuffer& m,
                       uint32_t tablet_key, uint16_t app_type) {
  // Unlike USB, there is no test for another connected client on this path; the version and the
  // key decide.
  const uint32_t result = version_result(context, m.header.message_ver, false);
  if (result != TVLX_RESULT_SUCCESS) {
    answer(context, route, result);
    return;
  }
  const uint32_t stored = tvlx_server_core_config_manager_get_key(app_type);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"key exchange wifi, client_id: %d", context->client_id);
  // No key is ever generated over Wi-Fi. An unknown or outdated key costs the peer its place in
  // the list and its route, and it gets no answer; a tablet has to pair over USB first.
  if (stored == 0 || stored != tablet_key) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"wifi network key is not matched - app_type: %d, client_id: %d", app_type,
             context->client_id);
    tvlx_server_core_client_list_remove(context);
    context->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_WIFI);
    tvlx_server_core_worker_start([context] { tvlx_server_core_client_reset_target(context, TVLX_CLIENT_TARGET_TYPE_WIFI); });
    return;
  }
  context->network_key = stored;
  tvlx_server_core_client_set_app_type(*context, app_type);
  // Only a matching key opens the gate for the rest of the handshake.
  {
    // The lock covers just the flag and is released before the calls below, so none of them runs
    // while holding it.
    boost::lock_guard<boost::mutex> guard(context->key_exchange_lock);
    context->key_exchanged = true;
  }
  context->wifi_paired = true;
  tvlx_server_core_client_set_target_state(route, TVLX_CLIENT_STATE_KEY_EXCHANGED);
  // Looked up by the key itself, not by app type: a USB context holding the same key is taken to
  // be the same tablet.
  const ClientContextPtr other = tvlx_server_core_get_same_signature_usb_client_context(stored);
  // Mirror of the USB case: both routes already sit on one context and USB has exchanged its key,
  // so Wi-Fi returns to ready and connects again from a worker.
  if (other == context && tvlx_server_core_client_get_target_state(context->usb_target) == TVLX_CLIENT_STATE_KEY_EXCHANGED) {
    log_pairing("tvlx_server_core_client_process_key_exchange_wifi", context,
                L"Postpone wifi conneting - app_type: %d, client_id: %d, client_type: %d, state_usb: %d, state_wifi: %d, device_id: %d, address: %d.%d.%d.%d");
    tvlx_server_core_client_set_target_state(route, TVLX_CLIENT_STATE_READY);
    start_control_thread_later(context, TVLX_CLIENT_TARGET_TYPE_WIFI);
    return;
  }
  if (other && other != context) {
    // In this direction the USB context survives. It needs the tablet's address before the worker
    // below connects its Wi-Fi route.
    other->service_address = context->service_address.load();
    tvlx_server_core_client_list_remove(context);
    context->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_WIFI);
    other->client_type |= TVLX_CLIENT_TYPE_WIFI;
    tvlx_server_core_client_set_target_state(other->wifi_target, TVLX_CLIENT_STATE_READY);
    log_pairing("tvlx_server_core_client_process_key_exchange_wifi", other,
                L"Reconnect WIFI client - app_type: %d, client_id: %d, client_type: %d, state_usb: %d, state_wifi: %d, device_id: %d, address: %d.%d.%d.%d");
    // The order inside the worker matters: the old context's route is torn down first, and only
    // then does the surviving context connect to the same tablet.
    tvlx_server_core_worker_start([context, other] {
      tvlx_server_core_client_reset_target(context, TVLX_CLIENT_TARGET_TYPE_WIFI);
      tvlx_server_core_client_create_connect_control_port_thread(other, TVLX_CLIENT_TARGET_TYPE_WIFI);
    });
    return;
  }
  tvlx_server_core_config_manager_key_exchanged(context);
  log_pairing("tvlx_server_core_client_process_key_exchange_wifi", context,
              L"wifi pairing accepted - app_type: %d, client_id: %d, client_type: %d, state_usb: %d, state_wifi: %d, device_id: %d, address: %d.%d.%d.%d");
  answer(context, route, TVLX_RESULT_SUCCESS);
}

}  // namespace

// Zero stands for "no key" throughout the exchange, so a drawn zero is thrown away like a failed
// draw. A sound source yields zero about once in 2^32 draws, so sixteen misses in a row
// practically mean that the source itself fails.
uint32_t tvlx_server_core_client_new_network_key() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t key = 0;
    if (tvlx::platform::random_bytes(&key, sizeof(key)) && key != 0) return key;
  }
  return 0;  // the generator failed sixteen times: no key
}

void tvlx_server_core_client_process_key_exchange_request(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                          uint16_t target_type, const TvlxReceiveBuffer& m) {
  // The size must match exactly, because the body is read as a TVLX_NETWORK_KEY below. Another
  // size is logged and dropped without an answer, and the route's state stays as it was.
  if (m.header.message_length != sizeof(TVLX_NETWORK_KEY)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"invalid argument");
    return;
  }
  const TVLX_NETWORK_KEY key = tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body, m.header.message_length);
  if (target_type == TVLX_CLIENT_TARGET_TYPE_USB) {
    // USB takes the app type over at once, since the version log, the key lookup and the search
    // for a Wi-Fi partner read it from the context. Wi-Fi passes it as an argument until the key
    // has matched.
    tvlx_server_core_client_set_app_type(*context, key.client_app_type);
    key_exchange_usb(context, route, m, key.network_key);
  } else if (target_type == TVLX_CLIENT_TARGET_TYPE_WIFI) {
    key_exchange_wifi(context, route, m, key.network_key, key.client_app_type);
  } else {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"key exchange - unknown target_type [%d]", target_type);
  }
}

void tvlx_server_core_client_process_connect_complete_notification_message(const ClientContextPtr& context,
                                                                           __TVLX_CLIENT_TARGET& route,
                                                                           uint16_t target_type) {
  // The exchange returns the state found, so test and change are one step. A key-exchanged route
  // yields that state and becomes connected; a repeated message finds connected and returns below
  // without notifying anybody twice.
  uint16_t previous = tvlx_server_core_client_compare_exchange_target_state(route, TVLX_CLIENT_STATE_KEY_EXCHANGED,
                                                                           TVLX_CLIENT_STATE_CONNECTED);
  // On Wi-Fi only a key-exchanged route completes; USB keeps 3 -> 5 as well.
  if (previous != TVLX_CLIENT_STATE_KEY_EXCHANGED && target_type == TVLX_CLIENT_TARGET_TYPE_USB)
    previous = tvlx_server_core_client_compare_exchange_target_state(route, TVLX_CLIENT_STATE_CONTROL_CONNECTED,
                                                                    TVLX_CLIENT_STATE_CONNECTED);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"connect complete client_id: %d, state_usb: %d, state_wifi: %d, target_type: %d",
           context->client_id, tvlx_server_core_client_get_target_state(context->usb_target),
           tvlx_server_core_client_get_target_state(context->wifi_target), target_type);
  if (previous == TVLX_CLIENT_STATE_CONNECTED) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client already connected. client_id : %d", context->client_id);
    return;
  }
  const bool accepted = previous == TVLX_CLIENT_STATE_KEY_EXCHANGED ||
                        (previous == TVLX_CLIENT_STATE_CONTROL_CONNECTED && target_type == TVLX_CLIENT_TARGET_TYPE_USB);
  if (!accepted) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Prev client state is not connected : %d", previous);
    return;
  }
  // Exactly one connected route means that this client has just come online, so the agent is told
  // and keep-alive starts. When the second route completes, both flags are true and this block is
  // skipped, as the client is already known.
  const bool usb = tvlx_server_core_client_get_target_state(context->usb_target) == TVLX_CLIENT_STATE_CONNECTED;
  const bool wifi = tvlx_server_core_client_get_target_state(context->wifi_target) == TVLX_CLIENT_STATE_CONNECTED;
  if (usb != wifi) {
    tvlx_server_core_agent_send_connect_status_notification(context, 1);
    tvlx_server_core_agent_manager_send_display_changed_notification(context);
    tvlx_server_core_connection_manager_start_keep_alive_thread(context);
  }
  // Remembers the address for the app type. Zero means that no address is known and must not
  // overwrite a cached one.
  if (target_type == TVLX_CLIENT_TARGET_TYPE_WIFI && context->service_address != 0)
    tvlx_server_core_config_manager_set_cache_target(context->client_info.client_app_type, context->service_address);
  if (target_type == TVLX_CLIENT_TARGET_TYPE_USB) tvlx_server_core_discovery_manager_resume_lookup_thread();
  tvlx_server_core_client_send_server_env_info_notification(context);
  // Sent for a second route too: the client stays connected, but the set of routes it uses has
  // changed.
  tvlx_server_core_agent_manager_send_connect_type_notification(context,
                                                                tvlx_server_core_client_get_target_state(context->usb_target),
                                                                tvlx_server_core_client_get_target_state(context->wifi_target));
}
