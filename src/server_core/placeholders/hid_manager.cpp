#include "server_core/devices/hid_manager.h"

#include "common/device_presence/device_presence.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"

// Until the HID manager is built, start-up succeeds only where the virtual
// HID bus and its devices are present and working, as the real manager's
// device open would.
int tvlx_server_core_hid_manager_init() {
  if (DiagnosticHidDevice(0) != DIAGNOSTIC_STATE_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"stand-in HID manager: virtual HID devices missing");
    return -1;
  }
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.hid_manager, std::make_shared<__HID_MANAGER>());
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"stand-in HID manager started");
  return 0;
}

void tvlx_server_core_hid_manager_cleanup() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.hid_manager, {});
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"stand-in HID manager stopped");
}
