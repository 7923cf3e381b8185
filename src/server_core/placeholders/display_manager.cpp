/*
 * Publishes a display manager in the global context at start-up and withdraws it at cleanup. The
 * virtual display decision only logs and returns 0, while availability rests on the display device
 * check alone.
 */
#include "server_core/devices/display_manager.h"

#include "common/device_presence/device_presence.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"

int tvlx_server_core_display_manager_init() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.display_manager, std::make_shared<__DISPLAY_MANAGER>());
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in display manager started");
  return 0;
}

void tvlx_server_core_display_manager_cleanup() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.display_manager, {});
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in display manager stopped");
}

// Nothing switches the virtual monitor yet: the state stays as it is.
int tvlx_server_core_display_manager_decide_virtual_display_state(const ClientContextPtr& context,
                                                                  const std::u16string& display_name,
                                                                  uint16_t client_app_type) {
  // The context may be null: the log then shows client id -1.
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: client_id: %d, client_app_type: %d",
           context ? static_cast<int>(context->client_id) : -1, client_app_type);
  return 0;
}

// Available where the virtual display device is installed and working.
bool tvlx_server_core_display_manager_device_available(uint16_t client_app_type) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: client_app_type: %d", client_app_type);
  // The app type is logged but does not affect the answer, and the check runs again on each call
  // because no result is kept.
  return DiagnosticDisplpayDevice(0) == DIAGNOSTIC_STATE_SUCCESS;
}
