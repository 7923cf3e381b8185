// The connection manager: the tablet list, the one I/O thread that runs
// every socket operation and tablet message handler, the usbmux link's
// state, and connecting or letting go of every tablet.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "common/usbmux/usbmux_packet.h"
#include "server_core/connection/client_context.h"

enum : uint16_t {
  TVLX_AMDS_LINK_STOPPED = 0,
  TVLX_AMDS_LINK_NOT_LISTENING = 1,
  TVLX_AMDS_LINK_CONNECTING = 2,
  TVLX_AMDS_LINK_LISTENING = 3,
  TVLX_AMDS_LINK_LOST = 4,
};

struct __CONNECTION_MANAGER {
  boost::asio::io_context io_context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> io_work;
  TvlxWorkerPtr io_thread;

  // The usbmux link ("AMDS").
  std::atomic<uint16_t> amds_state{TVLX_AMDS_LINK_NOT_LISTENING};
  std::atomic<uint32_t> usbmux_tag{1};
  TVLX_SOCKET amds_socket;
  boost::mutex amds_lock;  // guards amds_connect_thread and the timer
  TvlxWorkerPtr amds_connect_thread;
  std::unique_ptr<boost::asio::steady_timer> amds_reconnect_timer;
  std::atomic<uint32_t> amds_last_failure{0};
  // I/O thread only: the reader's buffers.
  TVLX_USBMUX_HEADER amds_header{};
  std::vector<uint8_t> amds_payload;

  // The adb transport: its enumeration thread (under adb_enum_lock), one
  // adb child process at a time (adb_lock) and the free-port search (port_lock).
  boost::mutex adb_enum_lock;
  TvlxWorkerPtr adb_enum_thread;
  boost::mutex adb_lock;
  boost::mutex port_lock;

  std::atomic<uint32_t> client_id_counter{0};
  std::list<std::shared_ptr<__TVLX_CLIENT_CONTEXT>> client_list;  // under client_list_lock
  boost::mutex client_list_lock;
  boost::mutex reconnect_lock;
  // Set by the agent's exit notice: from then on no tablet is connected,
  // whatever asks (a broken route's reconnect, a usbmux arrival, a resume).
  std::atomic<bool> agent_left{false};
};

using ConnectionManagerPtr = std::shared_ptr<__CONNECTION_MANAGER>;

int tvlx_server_core_connection_manager_init();
void tvlx_server_core_connection_manager_cleanup();
// The running manager, or none.
ConnectionManagerPtr tvlx_server_core_connection_manager();
// Whether the calling thread is the manager's I/O thread.
bool tvlx_server_core_on_io_thread(__CONNECTION_MANAGER& manager);

void tvlx_server_core_client_process_connect_client();
void tvlx_server_core_client_process_disconnect_client();
