#include "server_core/core/global_context.h"


// Constructed before any other object of the library, so it exists when
// the load-time entry runs.
__GLOBAL_CONTEXT GLOBAL_CONTEXT __attribute__((init_priority(1000)));

boost::mutex& tvlx_server_core_manager_lock() {
  static boost::mutex lock;
  return lock;
}
