// The connection manager: the tablet list, the routes' threads and sockets,
// and connecting or letting go of every tablet.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <list>
#include <memory>

#include "server_core/connection/client_context.h"

struct __CONNECTION_MANAGER {
  std::atomic<uint32_t> client_id_counter{0};
  std::list<std::shared_ptr<__TVLX_CLIENT_CONTEXT>> client_list;  // under client_list_lock
  boost::mutex client_list_lock;
};

int tvlx_server_core_connection_manager_init();
void tvlx_server_core_connection_manager_cleanup();

void tvlx_server_core_client_stop_target_threads(__TVLX_CLIENT_TARGET& target);
void tvlx_server_core_client_close_target_sockets(__TVLX_CLIENT_TARGET& target);
void tvlx_server_core_client_process_connect_client();
void tvlx_server_core_client_process_disconnect_client();
