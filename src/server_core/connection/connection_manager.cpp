/*
 * Builds and tears down the one shared manager, and starts or ends the connections of all listed
 * tablets. Init gets the I/O thread running before it publishes the manager and starts looking for
 * devices. Cleanup goes the other way: it stops the sources of new connections, then the tablets,
 * then the I/O thread, and unpublishes the manager last, so that workers still ending can load it.
 */
#include "server_core/connection/connection_manager.h"

#include "common/log/logger.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/core/global_context.h"
#include "server_core/core/sleep.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/transport/adb/adb.h"
#include "server_core/transport/adb/adb_commands.h"
#include "server_core/transport/usbmux/muxd.h"

ConnectionManagerPtr tvlx_server_core_connection_manager() {
  return tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager);
}

// Lets a caller avoid waiting for work that only its own thread could run.
bool tvlx_server_core_on_io_thread(__CONNECTION_MANAGER& manager) {
  return manager.io_context.get_executor().running_in_this_thread();
}

int tvlx_server_core_connection_manager_init() {
  auto m = std::make_shared<__CONNECTION_MANAGER>();
  // Without this guard run() would return as soon as no operation is pending, and the thread would
  // end before the first socket is used.
  m->io_work.emplace(boost::asio::make_work_guard(m->io_context));
  m->amds_reconnect_timer = std::make_unique<boost::asio::steady_timer>(m->io_context);
  // The thread holds its own reference to the manager, so the io_context it runs cannot be
  // destroyed under it.
  m->io_thread = tvlx_server_core_worker_start([m] {
    // An exception thrown by a handler leaves run(), and asio allows calling run() again without a
    // restart. One bad handler therefore costs a log line, not the I/O thread. A normal return
    // means the work ran out or the context was stopped.
    for (;;) {
      try {
        m->io_context.run();
        return;
      } catch (const std::exception& e) {
        TVLX_LOG_AS("io_thread", LOG_LEVEL_CRITICAL, LOG_TYPE_SOCKET, L"exception %hs", e.what());
      }
    }
  });
  if (!m->io_thread) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"connection manager is null.");
    return -1;
  }
  // Published only once the I/O thread exists, so a failed init leaves no manager that looks
  // usable.
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.connection_manager, m);
  // A stale adb of this product may hold the devices: it goes first.
  tvlx_server_core_adb_kill_adb_process();
  tvlx_server_core_adb_start_enum_thread(m);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"connection manager started");
  return 0;
}

void tvlx_server_core_connection_manager_cleanup() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"connection manager is null.");
    return;
  }
  m->amds_state = TVLX_AMDS_LINK_STOPPED;
  tvlx_server_core_muxd_stop_amds_connect_thread(m);
  tvlx_server_core_adb_stop_enum_thread(m);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"client list cleanup start");
  tvlx_server_core_client_list_cleanup_all_clients();
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"client list cleanup end");
  tvlx_server_core_adb_kill_server();
  // Every worker of this subsystem ends before the I/O thread does, so no
  // socket operation is left waiting for it.
  {
    // Posted so that the cancel runs on the I/O thread. It must be queued before the work guard is
    // dropped, or run() could already have returned and the cancel would not run.
    boost::asio::post(m->io_context, [m] { m->amds_reconnect_timer->cancel(); });
  }
  // With every socket closed the I/O thread runs out of work and ends by
  // itself, after running the aborted operations' handlers (which release
  // what they hold); only a thread still busy then is stopped.
  const TvlxWorkerPtr io_thread = m->io_thread;
  m->io_work.reset();
  // Up to 2 s for a natural end, then 1 s more after a forced stop, so this step takes about 3 s
  // at worst.
  if (!tvlx_server_core_worker_wait(io_thread, std::chrono::seconds(2))) {
    m->io_context.stop();
    if (!tvlx_server_core_worker_wait(io_thread, std::chrono::seconds(1)))
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"io service_stop has exception");
  }
  tvlx_server_core_worker_drain_all();
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.connection_manager, {});
}

// Starts a control connect thread for each route that is ready or disconnected and leaves the
// others as they are. Both routes of one tablet may be started in the same pass. It walks a copy
// of the list, so the list may change meanwhile.
void tvlx_server_core_client_process_connect_client() {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"==>");
  for (const auto& c : tvlx_server_core_client_list_copy()) {
    const uint16_t usb = tvlx_server_core_client_get_target_state(c->usb_target);
    const uint16_t wifi = tvlx_server_core_client_get_target_state(c->wifi_target);
    const uint32_t a = c->service_address;
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL,
             L"client_id: %d, serial_number: %hs, client_state: %d, net_address: %d.%d.%d.%d, net_client_state: %d",
             c->client_id, tvlx_server_core_client_serial(*c).c_str(), usb, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
             a & 0xFF, wifi);
    if (usb == TVLX_CLIENT_STATE_READY || usb == TVLX_CLIENT_STATE_DISCONNECTED)
      tvlx_server_core_client_create_connect_control_port_thread(c, TVLX_CLIENT_TARGET_TYPE_USB);
    if (wifi == TVLX_CLIENT_STATE_READY || wifi == TVLX_CLIENT_STATE_DISCONNECTED)
      tvlx_server_core_client_create_connect_control_port_thread(c, TVLX_CLIENT_TARGET_TYPE_WIFI);
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"<==");
}

void tvlx_server_core_client_process_disconnect_client() {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"==>");
  for (const auto& c : tvlx_server_core_client_list_copy()) {
    bool closed = false;
    for (auto* route : {&c->usb_target, &c->wifi_target}) {
      const uint16_t s = tvlx_server_core_client_get_target_state(*route);
      // The state values are ordered, so this range check picks the routes from connecting up to
      // connected, both ends included.
      if (s < TVLX_CLIENT_STATE_CONNECTING || s > TVLX_CLIENT_STATE_CONNECTED) continue;
      tvlx_server_core_client_stop_target_threads(*route);
      tvlx_server_core_client_close_target_sockets(*route);
      // Set after the threads are stopped and the sockets closed, because a disconnected route may
      // be started again by tvlx_server_core_client_process_connect_client.
      tvlx_server_core_client_set_target_state(*route, TVLX_CLIENT_STATE_DISCONNECTED);
      closed = true;
    }
    // Sent once per tablet: if both its USB and Wi-Fi routes were closed, the agent still gets one
    // notification.
    if (closed) tvlx_server_core_agent_send_connect_status_notification(c, 2);
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"<==");
}
