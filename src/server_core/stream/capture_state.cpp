#include "server_core/stream/capture_state.h"

#include <boost/thread/mutex.hpp>

#include "server_core/agent_link/agent_manager.h"
#include "server_core/core/global_context.h"

namespace {

// The count and the state written from it change together, so a capture
// ending never overwrites the 1 of one that has just begun.
boost::mutex g_lock;
int g_running = 0;

void update(int delta) {
  boost::lock_guard<boost::mutex> guard(g_lock);
  g_running += delta;
  if (auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager)) {
    manager->capture_state = g_running > 0 ? 1 : 0;
  }
  if (g_running == 0) {
    GLOBAL_CONTEXT.capture_width = 0;
    GLOBAL_CONTEXT.capture_height = 0;
  }
}

}  // namespace

void tvlx_server_core_capture_state_enter() { update(1); }

void tvlx_server_core_capture_state_leave() { update(-1); }
