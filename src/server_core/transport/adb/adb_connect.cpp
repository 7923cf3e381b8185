/*
 * Opens a tablet's control and data connections over adb. Each function forwards a free loopback
 * port to a port on the tablet, connects the route's socket to it, and then runs that socket's
 * reader on the same thread. The control side repeats this until it connects, loses the route or
 * has to give up; the data side tries once, with the port the tablet announced. A failed connect
 * closes the socket and removes its forward.
 */
#include "server_core/transport/adb/adb_connect.h"

#include <algorithm>

#include "common/log/logger.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/read_loop.h"
#include "server_core/core/sleep.h"
#include "server_core/transport/adb/adb_commands.h"

namespace {

// Used only to clear old forwards; the live data port comes from the tablet's announcement.
constexpr int kStaleDataPort = 53836;
// The longer pause follows a failed forward or connect; the shorter one below applies while adb
// gives no answer or lists no device.
constexpr int kRetryMs = 2000;
constexpr int kDevicesRetryMs = 1000;
constexpr int kWifiWaitMs = 500;

// Waits (at most 10 x 500 ms) while some tablet's Wi-Fi route is between
// control-connected and key-exchanged.
void wait_for_wifi_route() {
  for (int i = 0; i < 10; ++i) {
    const auto busy = tvlx_server_core_client_get_by_min_wifi_state(TVLX_CLIENT_STATE_CONTROL_CONNECTED);
    // The lookup asks for a minimum state, so it can also return a route that is already
    // CONNECTED, which is no reason to wait. After 10 waits, 5 s in all, the caller goes on
    // regardless.
    if (!busy || tvlx_server_core_client_get_target_state(busy->wifi_target) == TVLX_CLIENT_STATE_CONNECTED) return;
    TVLX_LOG_AS("tvlx_server_core_adb_connect_control_port_thread", LOG_LEVEL_INFO, LOG_TYPE_ADB,
                L"WIFI Connecting is running - wait %d ms", kWifiWaitMs);
    tvlx_server_core_sleep_ms(kWifiWaitMs);
  }
}

void log_devices(const std::vector<std::string>& devices) {
  for (const auto& d : devices)
    TVLX_LOG_AS("tvlx_server_core_adb_connect_control_port_thread", LOG_LEVEL_INFO, LOG_TYPE_ADB, L"device: %hs",
                d.c_str());
}

}  // namespace

// `owner` marks this thread's claim on the route. It is checked every round and passed along with
// each release, so a thread that has lost its claim leaves the route's state alone.
void tvlx_server_core_adb_connect_control_port_thread(const ClientContextPtr& context, uint16_t target_type,
                                                     uint32_t owner) {
  __TVLX_CLIENT_TARGET& route = context->usb_target;
  const std::string serial = tvlx_server_core_client_serial(*context);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"==> client_id: %d, serial_number: %hs", context->client_id, serial.c_str());
  const auto m = tvlx_server_core_connection_manager();
  if (!m || m->amds_state == TVLX_AMDS_LINK_STOPPED) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"connection manager is not available");
    return;
  }
  try {
    // Both clean-ups must come before the loop: they match by serial and device port, so run later
    // they would also remove the forward this thread has just made.
    tvlx_server_core_adb_cleanup_forward_list(serial, TVLX_TABLET_USB_CONTROL_PORT);
    tvlx_server_core_adb_cleanup_forward_list(serial, kStaleDataPort);
    wait_for_wifi_route();
    for (;;) {
      // Each `continue` below comes back here, so an interrupt or a lost route is noticed before
      // another adb command is run.
      boost::this_thread::interruption_point();
      if (!tvlx_server_core_client_route_owned(route, owner)) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"route is no longer this thread's: stop connecting");
        break;
      }
      if (tvlx_server_core_client_check_connectable() != 0) {
        // Back to READY, the state in which a listed device is given a connect thread.
        tvlx_server_core_client_release_route(route, owner, TVLX_CLIENT_STATE_READY);
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"do not ready connect control port for adb");
        break;
      }
      // This comes on top of the pause that ended the previous round: while reconnecting, a failed
      // connect costs 2000 + 2000 ms before the next try, and an empty device list 1000 + 2000 ms.
      if (context->adb_reconnect != 0) tvlx_server_core_sleep_ms(kRetryMs);
      // A failed search gives -1, which is not tested here: the forward below refuses it, and the
      // round ends in the usual retry pause.
      const int local_port = tvlx_server_core_adb_find_free_port();
      std::vector<std::string> devices;
      if (!tvlx_server_core_adb_enum_devices(devices)) {
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"tvlx_server_core_adb_enum_devices, fRet: %d", 0);
        tvlx_server_core_sleep_ms(kDevicesRetryMs);
        continue;
      }
      // Any listed device lets the round go on; whether this serial is among them shows in the
      // result of the forward.
      if (devices.empty()) {
        TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"Device not detected");
        tvlx_server_core_sleep_ms(kDevicesRetryMs);
        continue;
      }
      if (!tvlx_server_core_adb_forward(serial, local_port, TVLX_TABLET_USB_CONTROL_PORT)) {
        // The flag limits the error and the device dump to the first failure, so a tablet that
        // stays unreachable does not fill the log every round.
        if (context->adb_forward_failed == 0) {
          context->adb_forward_failed = 1;
          TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB,
                   L"tvlx_server_core_adb_forward error, client_id: %d, device: %hs, local_port: %d, ...",
                   context->client_id, serial.c_str(), local_port);
          tvlx_server_core_adb_print_enum_devices();
        }
        tvlx_server_core_sleep_ms(kRetryMs);
        continue;
      }
      // The forward accepted local_port as 1..65535, so the cast to 16 bits keeps its value.
      if (tvlx_server_core_socket_connect(route.control_socket, "127.0.0.1", static_cast<uint16_t>(local_port)) != 0) {
        tvlx_server_core_socket_close(route.control_socket);
        // With the forward gone, the next round starts afresh on a new port. If it cannot be
        // removed, the thread gives up, since every further try could leave one more forward
        // behind.
        if (tvlx_server_core_adb_remove_forward(serial, local_port)) {
          tvlx_server_core_sleep_ms(kRetryMs);
          continue;
        }
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"tvlx_server_core_adb_remove_forward error, client_id: %d, device: %hs, local_port: %d",
                 context->client_id, serial.c_str(), local_port);
        tvlx_server_core_client_release_route(route, owner, TVLX_CLIENT_STATE_READY);
        break;
      }
      if (context->adb_reconnect == 0) {
        log_devices(devices);
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"connect_control_port success, client_id: %d, client_type: %d, serial_number: %hs",
                 context->client_id, context->client_type.load(), serial.c_str());
      }
      // Called on this thread; once it returns, the loop ends, so one thread makes at most one
      // successful control connection.
      tvlx_server_core_client_control_socket_read_header(context, target_type);
      break;
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"interrupted occurred");
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"<== serial_number: %hs", serial.c_str());
}

// Makes a single attempt: a failure is logged and the thread returns, without the retries of the
// control side.
void tvlx_server_core_adb_connect_data_port_thread(const ClientContextPtr& context, uint16_t target_type) {
  __TVLX_CLIENT_TARGET& route = context->usb_target;
  const std::string serial = tvlx_server_core_client_serial(*context);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"==> client_id: %d, target_type: %d", context->client_id, target_type);
  try {
    boost::this_thread::interruption_point();
    const int local_port = tvlx_server_core_adb_find_free_port();
    // The announced port is the tablet's word: a forward refuses one outside 1..65535.
    const long long device_port = tvlx_server_core_client_data_port_info(route).port;
    // The clamp keeps an oversized port invalid: a plain cast to int would turn 4294967376 into
    // 80, which passes the range check, while 2147483647 is refused.
    if (!tvlx_server_core_adb_forward(serial, local_port, static_cast<int>(std::min<long long>(device_port, 0x7FFFFFFF)))) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"tvlx_server_core_adb_forward error, device: %hs, local_port: %d",
               serial.c_str(), local_port);
      return;
    }
    if (tvlx_server_core_socket_connect(route.data_socket, "127.0.0.1", static_cast<uint16_t>(local_port)) != 0) {
      // The socket is closed before its forward is removed, as on the control side. A failed
      // removal is only logged, because no further try follows here.
      tvlx_server_core_socket_close(route.data_socket);
      if (!tvlx_server_core_adb_remove_forward(serial, local_port))
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"tvlx_server_core_adb_remove_forward error, device: %hs, local_port: %d",
                 serial.c_str(), local_port);
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"connect_data_port error");
      return;
    }
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"connect_data_port success, client_type: %d, serial_number: %hs",
             context->client_type.load(), serial.c_str());
    tvlx_server_core_client_data_socket_read_header(context, target_type);
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"interrupted occurred");
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"<==");
}
