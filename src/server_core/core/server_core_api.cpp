// The exports: each hands over to the subsystem that does the work.
#include "server_core/core/server_core_api.h"

#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "server_core/agent_link/agent_dispatch.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/core/core_events.h"
#include "server_core/core/core_init.h"
#include "server_core/core/global_context.h"
#include "server_core/stream/proc_manager.h"

// The crash handlers are set up before the first start-up step, so they are in place while the
// managers start.
int tvlx_server_core_init(int flags, int reserved) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"==> PROTOCOL_VER: %d", TVLX_PROTOCOL_VER);
  TVLX_PIG::InitBreakpadServer();
  TVLX_PIG::InitBreakpadClient(true);
  const int code = tvlx_server_core_run_startup(flags);
  // Start-up stops at the first failing step but leaves the earlier ones running. If the HID step
  // fails, for example, the display and config managers may already be up, so every clean-up step
  // runs, whatever `flags` says.
  if (code != 0) tvlx_server_core_cleanup_all();
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"<== result: %d", code);
  return code;
}

void tvlx_server_core_cleanup(int flags) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"==>");
  tvlx_server_core_run_cleanup(flags);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"<==");
  // The log goes last, because the clean-up steps and the line above still write to it.
  log_release();
}

__GLOBAL_CONTEXT& tvlx_server_core_get_context() { return GLOBAL_CONTEXT; }

int tvlx_server_core_get_capture_state() {
  // The copied pointer keeps the manager alive for the read below, even if clean-up on another
  // thread drops it meanwhile.
  const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  // Gives 0 when there is no agent manager, and for any capture state other than 1.
  return manager && manager->capture_state.load() == 1 ? 1 : 0;
}

int tvlx_server_core_get_resolution_width() { return static_cast<int>(GLOBAL_CONTEXT.capture_width.load()); }

int tvlx_server_core_get_resolution_height() { return static_cast<int>(GLOBAL_CONTEXT.capture_height.load()); }

int tvlx_server_core_noti_display_changed() {
  return tvlx_server_core_proc_manager_process_proc_display_changed_notification();
}

int tvlx_server_core_noti_power_state_changed(int state) {
  return tvlx_server_core_process_power_state_changed(state);
}

int tvlx_server_core_noti_session_state_change(int event) {
  return tvlx_server_core_process_session_state_change(event);
}

int tvlx_server_core_noti_usb_changed(int event_type) { return tvlx_server_core_process_usb_changed(event_type); }

// Takes ownership of a non-null message: the caller must not touch it after the call. A null one
// returns -1 with nothing handled or freed.
int tvlx_core_process_message(__TVLX_MESSAGE_HEADER* message) {
  if (message == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"buffer is not valid");
    return -1;
  }
  if (message->message_type != TVLX_MESSAGE_TYPE_RESPONSE) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Receive id : %d, size : %d", message->message_id,
             message->message_length);
  }
  tvlx_server_core_agent_message_handler(message);
  // The handler has returned by now, so a pointer it kept into the message would dangle from here
  // on.
  tvlx_message_free(message);
  return 0;
}
