// Catching the fatal signals of this process, in place of the unhandled-
// exception filter: the signal handler runs on an alternate stack, hands the
// crash to a handler thread made in advance (so the dump is written from a
// normal thread with a fresh stack), waits a bounded time for it, then lets
// the signal end the process as it would have without us.
#pragma once

#include <chrono>

#include "platform/crash/crash_context.h"

namespace tvlx::platform {

// Runs on the handler thread while the crashed thread waits.
using CrashCallback = void (*)(const CrashContext& context, void* argument);

class CrashSignals {
 public:
  // Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
  // SIGTRAP and starts the handler thread. One set per module copy: a second
  // start replaces the callback and keeps the handlers.
  static bool start(CrashCallback callback, void* argument);
  // Puts the earlier handlers back and ends the handler thread (a module
  // that is about to be unloaded). join() waits for the thread.
  static void stop();
  static void join();
  // How long a crashed thread waits for the handler thread.
  static constexpr std::chrono::seconds kHandlerWait{120};
};

}  // namespace tvlx::platform
