/*
 * Brings a tablet's connections up by retrying in a loop until one succeeds, then hands the socket
 * to the read loop and lets the thread end. The two control loops work under a claim on the route,
 * which they check again on each pass, and first hold back while a tablet's other route is halfway
 * through connecting. Wi-Fi control attempts also share a small pool of slots across all tablets.
 * A Wi-Fi control connection must then pass a key exchange, watched by a timer that takes the
 * route down if the flag is not set in time. The data loops carry no claim and run until they
 * connect, are interrupted or, over usbmux, cannot reach the usbmux service.
 */
#include "server_core/connection/connect_threads.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/condition_variable.hpp>

#include "common/log/logger.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/read_loop.h"
#include "server_core/core/sleep.h"
#include "server_core/transport/usbmux/muxd.h"

namespace {

// Expands to four arguments for a %d.%d.%d.%d format, highest byte first: 0xC0A80105 gives 192,
// 168, 1, 5. The argument is evaluated four times, so callers pass a local copy to keep all four
// parts from one read of the address.
#define TVLX_IPV4(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

// Pause between two attempts of the same connect loop.
constexpr int kRetryMs = 2000;
// Wi-Fi control connects running at once: each waits up to 3 s for an
// address some host announced, and the clients that never paired retry.
constexpr int kMaxWifiConnectAttempts = 4;

// The count of slots in use, shared by all Wi-Fi control threads. It stays between 0 and
// kMaxWifiConnectAttempts and is read and changed only under the lock.
struct WifiConnectSlots {
  boost::mutex lock;
  boost::condition_variable freed;
  int used = 0;
};

// A function-local static is built on first use, and C++ makes that safe when several connect
// threads arrive at once.
WifiConnectSlots& wifi_connect_slots() {
  static WifiConnectSlots slots;
  return slots;
}

// Holds one of the Wi-Fi connect slots while it lives; waiting for one is
// an interruption point.
class WifiConnectSlot {
 public:
  // An interruption while waiting throws before the count is raised. The destructor does not run
  // for a half-built object, so the count stays right.
  WifiConnectSlot() {
    WifiConnectSlots& s = wifi_connect_slots();
    // The guard must be a unique_lock because the wait releases the mutex and takes it again. The
    // condition is tested again after each wake-up, since a wake-up may be spurious or another
    // thread may have taken the slot first.
    boost::unique_lock<boost::mutex> guard(s.lock);
    while (s.used >= kMaxWifiConnectAttempts) s.freed.wait(guard);
    ++s.used;
  }
  // Runs on each way out of the holder's scope, including a break or an interruption, so a slot
  // cannot leak.
  ~WifiConnectSlot() {
    WifiConnectSlots& s = wifi_connect_slots();
    {
      boost::lock_guard<boost::mutex> guard(s.lock);
      --s.used;
    }
    // One freed slot can serve one waiter, so waking one is enough. The mutex is already released
    // here, so the woken thread does not block on it at once.
    s.freed.notify_one();
  }
  // A copy would give the same slot back twice and let more connects run than the limit.
  WifiConnectSlot(const WifiConnectSlot&) = delete;
  WifiConnectSlot& operator=(const WifiConnectSlot&) = delete;
};

// Waits (at most 10 x 500 ms) while the other route of some tablet is
// between control-connected and connected.
void wait_for_other_route(bool usb_route) {
  // Ten rounds of 500 ms bound the wait to about 5 s. After that the caller goes ahead even if the
  // other route is still busy, so a stuck route cannot block this one for good.
  for (int i = 0; i < 10; ++i) {
    const auto busy = usb_route ? tvlx_server_core_client_get_by_min_wifi_state(TVLX_CLIENT_STATE_CONTROL_CONNECTED)
                                : tvlx_server_core_client_get_by_min_usb_state(TVLX_CLIENT_STATE_CONTROL_CONNECTED);
    // The lookup is repeated each round, so the tablet that holds this thread up may differ from
    // one round to the next.
    if (!busy) return;
    const uint16_t s = tvlx_server_core_client_get_target_state(usb_route ? busy->wifi_target : busy->usb_target);
    // A fully connected route is past the stage worth waiting for.
    if (s == TVLX_CLIENT_STATE_CONNECTED) return;
    TVLX_LOG_AS(usb_route ? "tvlx_server_core_client_try_connect_control_port_thread_by_usbmux"
                          : "tvlx_server_core_client_try_connect_control_port_thread_by_wifi",
                LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                usb_route ? L"WIFI Connecting is running - wait until complete" : L"USB Connecting is running - wait until complete");
    tvlx_server_core_sleep_ms(500);
  }
}

// Makes one connect attempt of up to 3 s to the tablet's announced address. On false the reason is
// in ec and the socket is left for the caller to close before it tries again.
bool connect_wifi(const ClientContextPtr& context, TVLX_SOCKET& socket, uint16_t port, boost::system::error_code& ec) {
  if (context->service_address == 0) {
    TVLX_LOG_AS("tvlx_server_core_connection_manager_connect_to_listen", LOG_LEVEL_WARN, LOG_TYPE_SOCKET,
                L"Client IP Address is not assigned");
    // Callers get an error value here as well, so the control loop can tell a missing address from
    // a failed connect when it decides whether to log.
    ec = boost::asio::error::invalid_argument;
    return false;
  }
  // address_v4 takes the number in host byte order, which matches the way TVLX_IPV4 splits it.
  const TvlxStreamEndpoint endpoint(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4(context->service_address), port));
  if (tvlx_server_core_socket_connect_endpoint(socket, endpoint, std::chrono::seconds(3), ec) != 0) {
    TVLX_LOG_AS("tvlx_server_core_connection_manager_connect_to_listen", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET,
                L"Connect fail to port %d socket error_code : %d (%hs)", port, ec.value(), ec.message().c_str());
    return false;
  }
  return true;
}

// A connect thread whose route was reset or claimed anew leaves its sockets alone.
bool still_owned(__TVLX_CLIENT_TARGET& route, uint32_t owner) {
  if (tvlx_server_core_client_route_owned(route, owner)) return true;
  TVLX_LOG_AS("tvlx_server_core_client_connect_control_port", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
              L"route is no longer this thread's (state %d): stop connecting", tvlx_server_core_client_get_target_state(route));
  return false;
}

}  // namespace

// Each pass checks the claim and the system, connects to the usbmux service, then asks it for the
// tablet's control port. A refused port is retried after kRetryMs, while an unready system or an
// unreachable service ends the thread and gives the route back as ready.
void tvlx_server_core_client_try_connect_control_port_thread_by_usbmux(const ClientContextPtr& context,
                                                                       uint16_t target_type, uint32_t owner) {
  __TVLX_CLIENT_TARGET& route = context->usb_target;
  const uint32_t a = context->service_address;
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> target_type: %d, client_id: %d, device_id: %d, address: %d.%d.%d.%d",
           target_type, context->client_id, context->device_id.load(), TVLX_IPV4(a));
  // Holds the last result logged. A tablet that keeps refusing for the same reason is logged once,
  // not every 2 s, and a different result is logged again.
  int64_t previous_failure = TVLX_USBMUX_RESULT_OK;
  try {
    wait_for_other_route(true);
    for (;;) {
      boost::this_thread::interruption_point();
      // Tested at the top of each pass because the route may be reset or claimed anew during the
      // retry pause. The sockets then belong to someone else and must not be touched.
      if (!still_owned(route, owner)) break;
      if (tvlx_server_core_client_check_connectable() != 0) {
        // Ready is one of the states tvlx_server_core_client_process_connect_client starts from,
        // so a later call there can try this route again.
        tvlx_server_core_client_release_route(route, owner, TVLX_CLIENT_STATE_READY);
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"do not ready connect control port for muxd");
        break;
      }
      if (tvlx_server_core_muxd_connect_with_options(route.control_socket) != 0) {
        // The route goes back to ready so that a later event can retry it.
        tvlx_server_core_client_release_route(route, owner, TVLX_CLIENT_STATE_READY);
        TVLX_LOG(LOG_LEVEL_CRITICAL, LOG_TYPE_SOCKET, L"connect to usbmux failed. may not possible. client_id: %d",
                 context->client_id);
        break;
      }
      int64_t number = -1;
      if (tvlx_server_core_muxd_send_connect_cmd(context, route.control_socket, TVLX_TABLET_USB_CONTROL_PORT, number) == 0) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                 L"connect_control_port success, client_id:%d, client_type: %d, device_id: %d, serial_number: %hs",
                 context->client_id, context->client_type.load(), context->device_id.load(),
                 tvlx_server_core_client_serial(*context).c_str());
        // From here the read loop works on the socket. This thread's part is done, and the claim
        // is not released because the route stays in use.
        tvlx_server_core_client_control_socket_read_header(context, target_type);
        break;
      }
      if (number != previous_failure) {
        previous_failure = number;
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connect_control_port failed: %ls. retry connect client_id: %d",
                 tvlx_server_core_muxd_connect_result_text(number).c_str(), context->client_id);
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"Note. if same error occurred on connect_control_port, will not print logs");
      }
      // The next pass connects to the usbmux service anew, so the socket of the refused request is
      // closed first.
      tvlx_server_core_socket_close(route.control_socket);
      tvlx_server_core_sleep_ms(kRetryMs);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"interrupted occurred");
    // Only the route this thread still holds goes back to ready.
    tvlx_server_core_client_release_route(route, owner, TVLX_CLIENT_STATE_READY);
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"prev_state: %d", tvlx_server_core_client_get_target_state(route));
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<==");
}

// Follows the usbmux variant, but connects straight to the tablet's address, takes a slot for each
// attempt and starts the key-exchange timer before reading.
void tvlx_server_core_client_try_connect_control_port_thread_by_wifi(const ClientContextPtr& context,
                                                                     uint16_t target_type, uint32_t owner) {
  __TVLX_CLIENT_TARGET& route = context->wifi_target;
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> client_id: %d, target_type: %d", context->client_id, target_type);
  // The claim must be checked before the sockets are closed, or a late thread would close those of
  // the route's new owner.
  if (!still_owned(route, owner)) return;
  tvlx_server_core_client_close_target_sockets(route);
  // Zero is the value of an error code without an error, so the first real failure differs from it
  // and is logged.
  int previous_error = 0;
  try {
    wait_for_other_route(false);
    for (;;) {
      boost::this_thread::interruption_point();
      if (!still_owned(route, owner)) break;
      if (tvlx_server_core_client_check_connectable() != 0) {
        tvlx_server_core_client_release_route(route, owner, TVLX_CLIENT_STATE_READY);
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"do not ready connect control port for wifi");
        break;
      }
      boost::system::error_code ec;
      bool connected = false;
      {
        // The slot lives only for this block. It is given back before the retry pause and before
        // reading starts, so a waiting tablet can use that time.
        const WifiConnectSlot slot;
        if (!still_owned(route, owner)) break;  // it may have waited for the slot
        connected = connect_wifi(context, route.control_socket, TVLX_TABLET_WIFI_CONTROL_PORT, ec);
      }
      if (connected) {
        const uint32_t a = context->service_address;
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                 L"connect_control_port_wifi success, client_id: %d, client_type: %d, service_address: %d.%d.%d.%d",
                 context->client_id, context->client_type.load(), TVLX_IPV4(a));
        // A new Wi-Fi control connection must exchange the key again.
        {
          // The flag must be cleared before the timer starts, or a value left from the previous
          // connection would end the timer at its first check. The block also has to end before
          // the next call, which takes the same non-recursive mutex.
          boost::lock_guard<boost::mutex> guard(context->key_exchange_lock);
          context->key_exchanged = false;
        }
        tvlx_server_core_client_wait_key_exchange_timer_thread_start(context);
        tvlx_server_core_client_control_socket_read_header(context, target_type);
        break;
      }
      if (ec.value() != previous_error) {
        previous_error = ec.value();
        const uint32_t a = context->service_address;
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                 L"connect_control_port_wifi(client_id %d, service_address: %d.%d.%d.%d) failed. retry connect step",
                 context->client_id, TVLX_IPV4(a));
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"Note. if same error occurred on connect to wifi control port, will not print logs");
      }
      tvlx_server_core_socket_close(route.control_socket);
      tvlx_server_core_sleep_ms(kRetryMs);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"interrupted occurred client_id: %d", context->client_id);
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<==");
}

// Opens the data connection once per pass and retries after kRetryMs if the tablet refuses the
// port. Failing to reach the usbmux service ends the thread without a retry.
void tvlx_server_core_client_try_connect_data_port_thread_by_usbmux(const ClientContextPtr& context,
                                                                    uint16_t target_type) {
  __TVLX_CLIENT_TARGET& route = context->usb_target;
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> client_id: %d, target_type: %d", context->client_id, target_type);
  try {
    for (;;) {
      boost::this_thread::interruption_point();
      if (tvlx_server_core_muxd_connect_with_options(route.data_socket) != 0) {
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connect(client_id: %d) to usbmux failed. may not possible.",
                 context->client_id);
        break;
      }
      int64_t number = -1;
      // The port is read from the route on each pass, so a retry uses the value that is current
      // then.
      const uint16_t port = static_cast<uint16_t>(tvlx_server_core_client_data_port_info(route).port);
      if (tvlx_server_core_muxd_send_connect_cmd(context, route.data_socket, port, number) == 0) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"connect_data_port success, client_id: %d, device_id: %d",
                 context->client_id, context->device_id.load());
        tvlx_server_core_client_data_socket_read_header(context, target_type);
        break;
      }
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connect_data_port(client_id: %d) failed: %ls.", context->client_id,
               tvlx_server_core_muxd_connect_result_text(number).c_str());
      tvlx_server_core_socket_close(route.data_socket);
      tvlx_server_core_sleep_ms(kRetryMs);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"interrupted occurred");
  }
}

// Uses the fixed Wi-Fi data port and takes no connect slot. A missing address counts as a failed
// attempt, so the loop keeps trying every kRetryMs until it connects or is interrupted.
void tvlx_server_core_client_try_connect_data_port_thread_by_wifi(const ClientContextPtr& context,
                                                                  uint16_t target_type) {
  __TVLX_CLIENT_TARGET& route = context->wifi_target;
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> client_id: %d, target_type: %d", context->client_id, target_type);
  try {
    for (;;) {
      boost::this_thread::interruption_point();
      boost::system::error_code ec;
      if (connect_wifi(context, route.data_socket, TVLX_TABLET_WIFI_DATA_PORT, ec)) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"connect_data_port_wifi success, client_id: %d, device_id: %d",
                 context->client_id, context->device_id.load());
        tvlx_server_core_client_data_socket_read_header(context, target_type);
        break;
      }
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connect_data_port_wifi failed.");
      tvlx_server_core_socket_close(route.data_socket);
      tvlx_server_core_sleep_ms(kRetryMs);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"interrupted occurred");
  }
}

// Puts a new timer in place of an earlier one, so a reconnect gets its full time. The lambda
// copies the context pointer because the reference passed in may be gone once this call returns.
void tvlx_server_core_client_wait_key_exchange_timer_thread_start(const ClientContextPtr& context) {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> client_id: %d", context->client_id);
  boost::lock_guard<boost::mutex> guard(context->key_exchange_lock);
  tvlx_server_core_worker_replace(context->key_exchange_timer_thread, std::chrono::milliseconds(1500),
                                  [context] { tvlx_server_core_client_wait_key_exchange_timer_thread(context); });
}

// Looks at the flag six times, 500 ms apart: at about 0, 500, 1000, 1500, 2000 and 2500 ms. If it
// is still unset, the Wi-Fi route is taken down at about 3 s. The USB route is not touched.
void tvlx_server_core_client_wait_key_exchange_timer_thread(const ClientContextPtr& context) {
  try {
    for (int check = 0; check < 6; ++check) {
      boost::this_thread::interruption_point();
      {
        // The lock covers only the look at the flag and is released before the sleep, so the code
        // that sets the flag is not held up.
        boost::lock_guard<boost::mutex> guard(context->key_exchange_lock);
        if (context->key_exchanged) {
          TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"key exchange received client_id: %d", context->client_id);
          return;
        }
      }
      tvlx_server_core_sleep_ms(500);
    }
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"Key exchange time out. disconnect client_id: %d", context->client_id);
    // tvlx_server_core_client_process_connect_client starts only ready and disconnected routes, so
    // this state keeps it from connecting the route again.
    tvlx_server_core_client_set_target_state(context->wifi_target, TVLX_CLIENT_STATE_NONE);
    tvlx_server_core_client_stop_target_threads(context->wifi_target);
    tvlx_server_core_client_close_target_sockets(context->wifi_target);
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"interrupted occurred");
  }
}
