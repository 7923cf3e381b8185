#include "server_core/global_context.h"

#include "server_core/agent_manager.h"
#include "server_core/core_api.h"

// Constructed before any other object of the library, so it exists when
// the load-time entry runs.
__GLOBAL_CONTEXT GLOBAL_CONTEXT __attribute__((init_priority(1000)));

boost::mutex& tvlx_server_core_manager_lock() {
  static boost::mutex lock;
  return lock;
}

__GLOBAL_CONTEXT& tvlx_server_core_get_context() { return GLOBAL_CONTEXT; }

int tvlx_server_core_get_capture_state() {
  const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  return manager && manager->capture_state.load() == 1 ? 1 : 0;
}

int tvlx_server_core_get_resolution_width() {
  return static_cast<int>(GLOBAL_CONTEXT.capture_width);
}

int tvlx_server_core_get_resolution_height() {
  return static_cast<int>(GLOBAL_CONTEXT.capture_height);
}
