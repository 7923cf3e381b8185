/*
 * Returns 0 for the start and display-change calls after logging them, and only logs a request to
 * stop capture. The display list call does real work: it copies the list out of the global
 * context.
 */
#include "server_core/stream/proc_manager.h"

#include <cstring>

#include "common/log/logger.h"
#include "server_core/core/global_context.h"

int tvlx_server_core_proc_manager_start() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no encoders probed yet");
  return 0;
}

void tvlx_server_core_proc_manager_stop_capture_thread(const ClientContextPtr& context) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no capture thread yet, client_id: %d",
           context ? static_cast<int>(context->client_id) : -1);
}

int tvlx_server_core_proc_manager_process_proc_display_changed_notification() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: display list not built yet");
  return 0;
}

void tvlx_server_core_connection_manager_get_display_list(const ClientContextPtr& context,
                                                          TVLX_DISPLAY_LIST* out, int flag) {
  // Held for the whole copy, so a writer that takes the same lock cannot change the list halfway.
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_list_lock);
  std::memcpy(out, &GLOBAL_CONTEXT.display_list, sizeof(*out));
}
