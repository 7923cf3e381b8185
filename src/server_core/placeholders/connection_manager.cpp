/*
 * Publishes a connection manager in the global context at start-up and withdraws it at cleanup.
 * The four client calls only log: a target passed in is neither read nor changed, and no thread or
 * socket is touched.
 */
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/client_context.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"

int tvlx_server_core_connection_manager_init() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.connection_manager,
                                 std::make_shared<__CONNECTION_MANAGER>());
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in connection manager started");
  return 0;
}

void tvlx_server_core_connection_manager_cleanup() {
  // Storing an empty pointer drops the global context's reference; the object itself lives on for
  // as long as another shared_ptr to it is held.
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.connection_manager, {});
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in connection manager stopped");
}

void tvlx_server_core_client_stop_target_threads(__TVLX_CLIENT_TARGET& target) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no route threads yet");
}

void tvlx_server_core_client_close_target_sockets(__TVLX_CLIENT_TARGET& target) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no route sockets yet");
}

void tvlx_server_core_client_process_connect_client() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no connect threads yet");
}

void tvlx_server_core_client_process_disconnect_client() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no connections yet");
}
