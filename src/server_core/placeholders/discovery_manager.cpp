#include "server_core/transport/wifi/discovery_manager.h"

#include "common/log/logger.h"
#include "server_core/core/global_context.h"

// With nothing to browse the manager exists and finds no tablet, as the
// product does where the DNS-SD library is missing: start-up goes on.
int tvlx_server_core_discovery_manager_init() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.discovery_manager,
                                 std::make_shared<__DISCOVERY_MANAGER>());
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in discovery manager started");
  return 0;
}

void tvlx_server_core_discovery_manager_cleanup() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.discovery_manager, {});
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in discovery manager stopped");
}

void tvlx_server_core_discovery_manager_pause_lookup_thread() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no lookup thread to pause");
}

void tvlx_server_core_discovery_manager_resume_lookup_thread() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no lookup thread to resume");
}
