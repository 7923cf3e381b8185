// Start-up and clean-up of the core by flag bits.
#include <cstdint>

#include "server_core/connection/connection_manager.h"
#include "common/messages/agent_messages.h"
#include "server_core/transport/adb/adb.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_context.h"
#include "server_core/settings/config_manager.h"
#include "server_core/settings/config_saver.h"
#include "server_core/core/core_init.h"

#include "server_core/core/server_core_api.h"
#include "common/log/logger.h"
#include "server_core/transport/wifi/discovery_manager.h"
#include "server_core/devices/display_manager.h"
#include "server_core/devices/hid_manager.h"
#include "server_core/transport/usbmux/muxd.h"
#include "server_core/stream/proc_manager.h"
#include "server_core/core/sleep.h"

namespace {

constexpr int kHidAttempts = 120;
constexpr int kHidRetryMs = 500;

// The proc manager's start-up has no work; its clean-up ends the
// display-changed thread.
int proc_manager_init() { return 0; }
void proc_manager_cleanup() { tvlx_server_core_proc_manager_stop(); }

// Steps with flag 0 always run.
struct StartStep {
  int flag;
  int (*init)();
  const wchar_t* failure;  // null: the step logs its own failure
};

struct CleanupStep {
  int flag;
  void (*cleanup)();
  const wchar_t* line;
};

// Attempts the HID manager until it starts or 120 attempts have failed;
// every failure is followed by a clean-up and a 500 ms pause.
int start_hid_manager() {
  int code = 0;
  for (int attempt = 0; attempt < kHidAttempts; ++attempt) {
    code = static_cast<int16_t>(tvlx_server_core_hid_manager_init());
    if (code == 0) return 0;
    TVLX_LOG_AS("tvlx_server_core_init", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"hid_manager_init failed %d, retry : %d", code, attempt);
    tvlx_server_core_hid_manager_cleanup();
    tvlx_server_core_sleep_ms(kHidRetryMs);
  }
  TVLX_LOG_AS("tvlx_server_core_init", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"hid_manager_init failed %d",
              code);
  tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_VIRTUAL_HID_MISSING);
  return code;
}

const StartStep kStartSteps[] = {
    {TVLX_CORE_INIT_DISPLAY_MANAGER, tvlx_server_core_display_manager_init, L"display_manager_init failed %d"},
    {TVLX_CORE_INIT_CONFIG_MANAGER, tvlx_server_core_config_manager_init, L"config_manager_init failed %d"},
    // From here on saves are written off the caller's thread.
    {TVLX_CORE_INIT_CONFIG_MANAGER, tvlx_server_core_config_saver_start, nullptr},
    {TVLX_CORE_INIT_HID_MANAGER, start_hid_manager, nullptr},
    {TVLX_CORE_INIT_PROC_MANAGER, proc_manager_init, L"proc_manager_init failed %d"},
    {TVLX_CORE_INIT_CONNECTION_MANAGER, tvlx_server_core_connection_manager_init,
     L"connection_manager_init failed %d"},
    {0, tvlx_server_core_proc_manager_start, L"proc_manager_start failed %d"},
    {0, [] { tvlx_server_core_muxd_start(); return 0; }, nullptr},
    {TVLX_CORE_INIT_AGENT_MANAGER, tvlx_server_core_agent_manager_init, L"agent_manager_init failed %d"},
    {TVLX_CORE_INIT_DISCOVERY_MANAGER, tvlx_server_core_discovery_manager_init,
     L"discovery_manager_init failed %d"},
};

const CleanupStep kCleanupSteps[] = {
    {TVLX_CORE_INIT_DISCOVERY_MANAGER, tvlx_server_core_discovery_manager_cleanup, L"Discovery Manager Cleanup"},
    {TVLX_CORE_INIT_PROC_MANAGER, proc_manager_cleanup, L"Proc Manager Cleanup"},
    {TVLX_CORE_INIT_CONNECTION_MANAGER, tvlx_server_core_connection_manager_cleanup,
     L"Connection Manager Cleanup"},
    {TVLX_CORE_INIT_AGENT_MANAGER, [] { tvlx_server_core_agent_manager_cleanup(); }, L"Agent Manager Cleanup"},
    {TVLX_CORE_INIT_HID_MANAGER, tvlx_server_core_hid_manager_cleanup, L"Hid Manager Cleanup"},
    {TVLX_CORE_INIT_CONFIG_MANAGER, tvlx_server_core_config_manager_cleanup, L"Config Manager Cleanup"},
    {TVLX_CORE_INIT_DISPLAY_MANAGER, tvlx_server_core_display_manager_cleanup, L"Display Manager Cleanup"},
};

}  // namespace

// The first failing step ends start-up with its code.
int tvlx_server_core_run_startup(int flags) {
  for (const auto& step : kStartSteps) {
    if (step.flag != 0 && (flags & step.flag) == 0) continue;
    const int code = step.init();
    if (code == 0) continue;
    if (step.failure != nullptr) {
      TVLX_LOG_AS("tvlx_server_core_init", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, step.failure, code);
    }
    return code;
  }
  return 0;
}

// Every clean-up step, whatever was started, in clean-up order.
void tvlx_server_core_cleanup_all() {
  for (const auto& step : kCleanupSteps) step.cleanup();
  tvlx_server_core_agent_drain_senders();
}

void tvlx_server_core_run_cleanup(int flags) {
  for (const auto& step : kCleanupSteps) {
    if ((flags & step.flag) == 0) continue;
    step.cleanup();
    TVLX_LOG_AS("tvlx_server_core_cleanup", LOG_LEVEL_INFO, LOG_TYPE_GENERAL, step.line);
  }
  // Messages still on their way to the agent run code of this library.
  tvlx_server_core_agent_drain_senders();
}

