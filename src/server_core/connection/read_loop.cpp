/*
 * Reads tablet messages from the control and data sockets of a route as an endless chain: header,
 * length check, body, dispatch, next header. The route's buffer is reused for each message, so the
 * next read is posted only after the handler has returned. A control error marks the route broken
 * and moves to the client's reconnect thread, which stops threads, closes sockets, winds down the
 * client if no route is left, and connects again. A data error only ends the data chain.
 */
#include "server_core/connection/read_loop.h"

#include <boost/asio/steady_timer.hpp>

#include "common/log/logger.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connect_threads.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/keep_alive.h"
#include "server_core/connection/tablet_dispatch.h"
#include "server_core/core/sleep.h"
#include "server_core/devices/display_manager.h"
#include "server_core/settings/config_client.h"
#include "server_core/stream/proc_manager.h"

namespace {

// Four arguments for "%d.%d.%d.%d", highest byte first: 0x0A000002 prints as 10.0.0.2. The
// parameter is evaluated four times, so callers pass a local copy.
#define TVLX_IPV4(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

// The error is logged only if the route had got past connecting, so repeated failed connection
// attempts do not fill the log. The handler below runs in both cases, because a failed attempt
// needs the teardown and the retry as well.
void control_error(const ClientContextPtr& context, uint16_t target_type, __TVLX_CLIENT_TARGET& route,
                   const boost::system::error_code& ec, const char* where) {
  // 3, 4 or 5 -> 6 (a route reset or still connecting keeps its state), and
  // no new connect claims the route until the steps below closed this one.
  if (tvlx_server_core_client_mark_route_broken(route) != TVLX_CLIENT_STATE_CONNECTING) {
    TVLX_LOG_AS(where, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                L"control port read error, client_id: %d, serial_number: %hs, target_type: %d, error_code: %d (%hs)",
                context->client_id, tvlx_server_core_client_serial(*context).c_str(), target_type, ec.value(),
                ec.message().c_str());
    TVLX_LOG_AS(where, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"C0010100");
  }
  tvlx_server_core_client_control_socket_read_error_handler(context, target_type);
}

void on_control_body(const ClientContextPtr& context, uint16_t target_type, const boost::system::error_code& ec) {
  // Dereferenced without a test: the chain starts in the read_header function, which has already
  // turned away target types that have no route.
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  if (ec) {
    control_error(context, target_type, route, ec, "tvlx_server_core_client_control_socket_on_read_protocol_body");
    return;
  }
  tvlx_server_core_client_process_control_message(context, route, target_type, route.control_buffer);
  // A handler may hold the next read back (the pause after a new key): a
  // timer, so the I/O thread goes on with the other routes meanwhile.
  if (route.read_delay_ms != 0) {
    const auto m = tvlx_server_core_connection_manager();
    // The timer needs the manager's io_context. Once the manager is gone, the chain ends here and
    // no further header is read.
    if (!m) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(m->io_context);
    timer->expires_after(std::chrono::milliseconds(route.read_delay_ms));
    // Cleared before the wait, so the delay holds back one read only: a value of 1500 set by the
    // key exchange postpones the next header by 1.5 s, and later ones follow at once.
    route.read_delay_ms = 0;
    // The handler holds the timer's own pointer. Without it the timer would be destroyed when this
    // function returns, which cancels the wait and ends the delay at once.
    timer->async_wait([context, target_type, timer](const boost::system::error_code&) {
      tvlx_server_core_client_control_socket_read_header(context, target_type);
    });
    return;
  }
  tvlx_server_core_client_control_socket_read_header(context, target_type);
}

void on_control_header(const ClientContextPtr& context, uint16_t target_type, const boost::system::error_code& ec) {
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  if (ec) {
    control_error(context, target_type, route, ec, "tvlx_server_core_client_control_socket_on_read_protocol_header");
    return;
  }
  // The first header that arrives proves that the tablet really answers, so only now does
  // connecting become control connected. On later messages the exchange finds another state,
  // changes nothing, and the start is not reported again.
  if (tvlx_server_core_client_compare_exchange_target_state(route, TVLX_CLIENT_STATE_CONNECTING,
                                                            TVLX_CLIENT_STATE_CONTROL_CONNECTED) ==
      TVLX_CLIENT_STATE_CONNECTING)
    tvlx_server_core_config_manager_connection_started(context);
  // The length comes from the tablet and sets how many bytes are written into the body buffer, so
  // it must pass the check below before a read uses it.
  const uint32_t length = route.control_buffer.header.message_length;
  // A body longer than the buffer cannot be read: the route closes as on a read error.
  if (!tvlx_tablet_header_acceptable(route.control_buffer.header, TVLX_TABLET_MAX_BODY)) {
    control_error(context, target_type, route, boost::asio::error::message_size,
                  "tvlx_server_core_client_control_socket_on_read_protocol_header");
    return;
  }
  // A message without a body goes straight to its handler, with a default error code that stands
  // for success.
  if (length == 0) {
    on_control_body(context, target_type, {});
    return;
  }
  tvlx_server_core_socket_async_read(context, route.control_socket, route.control_buffer.body, length,
                                     [context, target_type](const boost::system::error_code& e, size_t) {
                                       on_control_body(context, target_type, e);
                                     });
}

// Only logs. The data chain stops because the callers return without posting another read; route
// state and reconnect are left to the control connection.
void data_error(const ClientContextPtr& context, const boost::system::error_code& ec) {
  TVLX_LOG_AS("tvlx_server_core_client_data_socket_on_read_protocol_body", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
              L"data port read error, serial_number: %hs, error_code: %d (%hs)",
              tvlx_server_core_client_serial(*context).c_str(), ec.value(), ec.message().c_str());
}

void on_data_body(const ClientContextPtr& context, uint16_t target_type, const boost::system::error_code& ec) {
  if (ec) {
    data_error(context, ec);
    return;
  }
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  // The message is handled in place in data_buffer, so the next header read must stay behind this
  // call or it would overwrite the message being processed.
  tvlx_server_core_client_process_data_connection_message(context, route, target_type, route.data_buffer);
  tvlx_server_core_client_data_socket_read_header(context, target_type);
}

void on_data_header(const ClientContextPtr& context, uint16_t target_type, const boost::system::error_code& ec) {
  if (ec) {
    data_error(context, ec);
    return;
  }
  // Unlike on the control socket, a header here does not move the route's state.
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  if (!tvlx_tablet_header_acceptable(route.data_buffer.header, TVLX_TABLET_MAX_BODY)) {
    // Only the data reader stops; the data connection is closed with it.
    data_error(context, boost::asio::error::message_size);
    tvlx_server_core_socket_close(route.data_socket);
    return;
  }
  const uint32_t length = route.data_buffer.header.message_length;
  if (length == 0) {
    on_data_body(context, target_type, {});
    return;
  }
  tvlx_server_core_socket_async_read(context, route.data_socket, route.data_buffer.body, length,
                                     [context, target_type](const boost::system::error_code& e, size_t) {
                                       on_data_body(context, target_type, e);
                                     });
}

// Steps 1-4 of a broken control connection, then the reconnect (step 5).
void read_error_steps(const ClientContextPtr& context, uint16_t target_type) {
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  // Threads stop before the sockets are closed, so none of them is still working on a socket that
  // goes away.
  tvlx_server_core_client_stop_target_threads(route);
  tvlx_server_core_client_close_target_sockets(route);
  const std::u16string uuid = tvlx_server_core_client_uuid(*context);
  // Taken once, after the teardown; the branches below decide on this value even if the state
  // moves on meanwhile.
  const uint16_t state = tvlx_server_core_client_get_target_state(route);
  if (!uuid.empty() && state == TVLX_CLIENT_STATE_DISCONNECTED) {
    TVLX_LOG_AS("tvlx_server_core_client_control_socket_read_error_handler", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                L"client id : %d client uuid %ls", context->client_id, std::wstring(uuid.begin(), uuid.end()).c_str());
    tvlx_server_core_agent_manager_send_connect_type_notification(
        context, tvlx_server_core_client_get_target_state(context->usb_target),
        tvlx_server_core_client_get_target_state(context->wifi_target));
  }
  // The connection broke before its first header came, so this was only a failed attempt. The
  // client never got going on this route, and there is no capture or keep-alive to end for it.
  if (state == TVLX_CLIENT_STATE_CONNECTING) {
    if (target_type == TVLX_CLIENT_TARGET_TYPE_USB && (context->client_type & TVLX_CLIENT_TYPE_ADB) &&
        context->adb_reconnect == 0) {
      // The forward may have been made before the app listened: the adb
      // connect thread waits a little before its next forward.
      context->adb_reconnect = 1;
      TVLX_LOG_AS("tvlx_server_core_client_control_socket_read_error_handler", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                  L"error, client_id: %d, serial_number: %hs, retry connect_control_port, ...", context->client_id,
                  tvlx_server_core_client_serial(*context).c_str());
    }
    // An exchange and not a plain set: the route becomes ready for the next attempt only if it is
    // still connecting, and a state set by another thread in the meantime survives.
    tvlx_server_core_client_compare_exchange_target_state(route, TVLX_CLIENT_STATE_CONNECTING, TVLX_CLIENT_STATE_READY);
    if (target_type == TVLX_CLIENT_TARGET_TYPE_WIFI) tvlx_server_core_client_wait_key_exchange_timer_thread_stop(context);
  } else {
    const uint32_t a = context->service_address;
    TVLX_LOG_AS("tvlx_server_core_client_control_socket_read_error_handler", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                L"client_id: %d, client_state: %d, serial_number: %hs, client_state_wifi: %d, service_address: %d.%d.%d.%d",
                context->client_id, tvlx_server_core_client_get_target_state(context->usb_target),
                tvlx_server_core_client_serial(*context).c_str(),
                tvlx_server_core_client_get_target_state(context->wifi_target), TVLX_IPV4(a));
    // Capture, keep-alive and the virtual display belong to the client, not to a route. If USB
    // breaks while Wi-Fi is connected, they keep running over Wi-Fi; they end only when neither
    // route is connected.
    if (tvlx_server_core_client_get_target_state(context->usb_target) != TVLX_CLIENT_STATE_CONNECTED &&
        tvlx_server_core_client_get_target_state(context->wifi_target) != TVLX_CLIENT_STATE_CONNECTED) {
      tvlx_server_core_proc_manager_stop_capture_thread(context);
      // Must be read before the keep-alive thread is stopped below. That thread is started on
      // connect-complete, so its presence shows that the agent was told of the connection; a
      // client that never got that far is not reported as lost.
      bool had_keep_alive = false;
      {
        boost::lock_guard<boost::mutex> guard(context->keep_alive_lock);
        had_keep_alive = static_cast<bool>(context->keep_alive_thread);
      }
      if (had_keep_alive) tvlx_server_core_agent_send_connect_status_notification(context, 2);
      tvlx_server_core_connection_manager_stop_keep_alive_thread(context);
      tvlx_server_core_client_wait_key_exchange_timer_thread_stop(context);
      // The display is released by app type, not by client, so it stays while another client is
      // connected. App type 0 means that the tablet has not named its type yet, so there is no
      // display to look for.
      if (context->client_info.client_app_type != 0 && !tvlx_server_core_client_other_client_is_connected(context) &&
          !tvlx_server_core_client_other_client_is_connected_wifi(context)) {
        TVLX_LOG_AS("tvlx_server_core_client_control_socket_read_error_handler", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                    L"virtual display disable");
        tvlx_server_core_display_manager_disconnect(context->client_info.client_app_type);
      }
    }
  }
}

// A USB failure retries every listed USB client whose route is idle, not just the one that broke,
// whereas Wi-Fi retries this context alone. Contexts are taken from the list, so one that was
// merged into another and removed is not connected again.
void reconnect(const ClientContextPtr& context, uint16_t target_type) {
  TVLX_LOG_AS("tvlx_server_core_client_create_reconnect_control_port_thread", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L">>");
  std::list<ClientContextPtr> clients;
  for (const auto& c : tvlx_server_core_client_list_copy()) {
    if (target_type == TVLX_CLIENT_TARGET_TYPE_USB && (c->client_type & (TVLX_CLIENT_TYPE_USBMUX | TVLX_CLIENT_TYPE_ADB)) == 0)
      continue;
    if (target_type == TVLX_CLIENT_TARGET_TYPE_WIFI && c != context) continue;
    const uint16_t s = tvlx_server_core_client_get_target_state(*tvlx_server_core_client_target(*c, target_type));
    // Routes that are connecting or in use are left alone; only ready and disconnected ones are
    // collected.
    if (s == TVLX_CLIENT_STATE_READY || s == TVLX_CLIENT_STATE_DISCONNECTED) clients.push_back(c);
  }
  for (const auto& c : clients) {
    // The pause comes before each attempt, so three collected clients start no earlier than about
    // 1, 2 and 3 s after this point. It may sleep because it runs on the reconnect thread, not on
    // the I/O thread.
    tvlx_server_core_sleep_ms(1000);
    tvlx_server_core_client_create_connect_control_port_thread(c, target_type);
  }
  TVLX_LOG_AS("tvlx_server_core_client_create_reconnect_control_port_thread", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<<");
}

}  // namespace

// Starts the control chain and also continues it after each message. Only one read may be pending
// per route, since header and body share the route's control_buffer.
void tvlx_server_core_client_control_socket_read_header(const ClientContextPtr& context, uint16_t target_type) {
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_target(*context, target_type);
  if (route == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Not Supported connected type : %d", target_type);
    return;
  }
  // The completion handler captures the context pointer and the target type by value and looks the
  // route up again, so it depends on no local of this function.
  tvlx_server_core_socket_async_read(context, route->control_socket, &route->control_buffer.header,
                                     sizeof(route->control_buffer.header),
                                     [context, target_type](const boost::system::error_code& e, size_t) {
                                       on_control_header(context, target_type, e);
                                     });
}

// The data counterpart, with its own socket and buffer, so both chains of a route can have a read
// pending at the same time.
void tvlx_server_core_client_data_socket_read_header(const ClientContextPtr& context, uint16_t target_type) {
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_target(*context, target_type);
  if (route == nullptr) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"Not implemenets target type : %d", target_type);
    return;
  }
  tvlx_server_core_socket_async_read(context, route->data_socket, &route->data_buffer.header,
                                     sizeof(route->data_buffer.header),
                                     [context, target_type](const boost::system::error_code& e, size_t) {
                                       on_data_header(context, target_type, e);
                                     });
}

void tvlx_server_core_client_control_socket_read_error_handler(const ClientContextPtr& context, uint16_t target_type) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  // Stopping threads waits for them, so the whole path runs on the client's
  // reconnect thread; the thread it replaces is waited for (3 s) there too.
  // The previous reconnect is waited for, not interrupted: it may be in the
  // middle of closing the other route.
  boost::lock_guard<boost::mutex> guard(m->reconnect_lock);
  // Fetched before the next line replaces it, and captured by the new worker. If USB and then
  // Wi-Fi break, the second teardown starts when the first has finished or after 3 s, and the lock
  // keeps two errors from picking up the same predecessor.
  TvlxWorkerPtr previous = context->reconnect_thread;
  context->reconnect_thread = tvlx_server_core_worker_start([context, target_type, previous] {
    tvlx_server_core_worker_wait(previous, std::chrono::seconds(3));
    struct TeardownDone {  // the route may be claimed again, whatever happened here
      __TVLX_CLIENT_TARGET& route;
      ~TeardownDone() { tvlx_server_core_client_route_teardown_done(route); }
    };
    {
      // The inner scope ends before reconnect runs, and its destructor releases the route even if
      // a step throws. Were it still held, the reconnect could not claim the route it is meant to
      // connect.
      TeardownDone done{*tvlx_server_core_client_target(*context, target_type)};
      read_error_steps(context, target_type);
    }
    reconnect(context, target_type);
  });
  // Without a worker there is nobody to run the destructor above, so the route is released here;
  // otherwise no later connect could claim it.
  if (!context->reconnect_thread)
    tvlx_server_core_client_route_teardown_done(*tvlx_server_core_client_target(*context, target_type));
}
