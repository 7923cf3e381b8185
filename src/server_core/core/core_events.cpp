// The agent's forwards of Windows events: power, session and USB.
#include "server_core/connection/connection_manager.h"
#include "server_core/core/core_events.h"

#include "platform/system/power.h"
#include "server_core/transport/adb/adb.h"
#include "server_core/connection/client_list.h"
#include "common/log/logger.h"
#include "server_core/transport/usbmux/muxd.h"
#include "server_core/stream/proc_manager.h"

namespace {
// Power states the agent reports.
constexpr int kPowerSuspend = 1;
constexpr int kPowerResume = 2;
// WTS session events.
constexpr int kConsoleConnect = 1;
constexpr int kRemoteConnect = 3;
// WM_DEVICECHANGE events.
constexpr int kDeviceArrival = 0x8000;
constexpr int kDeviceRemoveComplete = 0x8004;
}  // namespace

// Suspend and resume are the two states acted on; any other value falls through and is only handed
// back.
int tvlx_server_core_process_power_state_changed(int state) {
  using namespace tvlx::platform;
  if (state == kPowerSuspend) {
    // kEsContinuous makes the request last beyond this call, until the same thread sets a new
    // state with that flag; without it the idle timers would only be reset once.
    const uint32_t keep_awake = kEsContinuous | kEsDisplayRequired | kEsSystemRequired;
    uint32_t previous = set_thread_execution_state(keep_awake);
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"==> SetThreadExecutionState, esFlags: 0x%08x, ret: 0x%08x",
             keep_awake, previous);
    if (tvlx_server_core_client_get_connected_count() > 0) {
      // The keep-awake request stays until the links have closed.
      tvlx_server_core_client_process_disconnect_client();
    } else {
      // With no client to close there is nothing to stay awake for: kEsContinuous alone clears the
      // display and system requests made above.
      previous = set_thread_execution_state(kEsContinuous);
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
               L"<== SetThreadExecutionState, esFlags: 0x%08x, ret: 0x%08x", kEsContinuous, previous);
    }
  } else if (state == kPowerResume) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"try connect client (if exists)");
    tvlx_server_core_client_process_connect_client();
  }
  return state;
}

int tvlx_server_core_process_session_state_change(int event) {
  // Console and remote connects are the session events handled; any other value returns 0 before
  // the adb scan is touched.
  if (event != kConsoleConnect && event != kRemoteConnect) return 0;
  if (tvlx_server_core_muxd_get_amds_state() == TVLX_AMDS_STATE_OFFLINE) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"amds is not onlined, ignore CONSOLE_CONNECT event");
  }
  // Reached in every amds state: the check above only decides whether a line is logged.
  tvlx_server_core_adb_restart_enum_thread();
  return 0;
}

int tvlx_server_core_process_usb_changed(int event_type) {
  // Other WM_DEVICECHANGE types return here, so the scan is restarted only when a device comes or
  // goes.
  if (event_type != kDeviceArrival && event_type != kDeviceRemoveComplete) return 0;
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_PROC_USB_DEVICE_CHANGED, event_type: 0x%x",
           event_type);
  if (tvlx_server_core_muxd_get_amds_state() == TVLX_AMDS_STATE_OFFLINE) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"amds is not onlined, ignore device attached event");
  }
  tvlx_server_core_adb_restart_enum_thread();
  return 0;
}
