/*
 * Keeps the last continuous request in one atomic shared by all threads, so storing the new flags
 * and fetching the old ones is a single step.
 */
#include "platform/system/power.h"

#include <atomic>

namespace tvlx::platform {
namespace {
std::atomic<uint32_t> g_state{kEsContinuous};
}

uint32_t set_thread_execution_state(uint32_t flags) {
  if ((flags & kEsContinuous) == 0) return g_state.load();
  return g_state.exchange(flags);
}

}  // namespace tvlx::platform
