/*
 * Replaces getrandom with a version that checks a shared flag on each call, so a test can switch
 * failure on and off mid-run.
 */
#include "tests/session/failing_random.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
std::atomic<bool> g_failing{false};
}  // namespace

void tvlx_test_set_random_failing(bool failing) { g_failing = failing; }

extern "C" __attribute__((visibility("default"))) ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (g_failing) {
    errno = EIO;
    return -1;
  }
  // Goes by number, since calling getrandom by name here would recurse into this definition.
  return syscall(SYS_getrandom, buffer, length, flags);
}
