#include "platform/crash/crash_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system/thread_name.h"

namespace tvlx::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 64 * 1024;

// One per module copy, made before and destroyed after the guard below.
struct State {
  std::mutex mutex;
  bool installed = false;
  struct sigaction previous[kSignalCount] = {};
  std::atomic<CrashCallback> callback{nullptr};
  std::atomic<void*> argument{nullptr};
  int wake[2] = {-1, -1};  // signal handler -> handler thread
  int done[2] = {-1, -1};  // handler thread -> signal handler
  std::thread thread;
  std::atomic<pid_t> handler_tid{0};
  std::atomic<bool> handling{false};
  CrashContext context;
  alignas(16) char alt_stack[kAltStackSize];
};

State the_state;

State& state() { return the_state; }

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void restore_previous(State& s) {
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &s.previous[i], nullptr);
}

// Async-signal-safe throughout: syscalls and plain stores only.
void on_signal(int signal, siginfo_t* info, void* raw_context) {
  State& s = state();
  bool expected = false;
  const bool first = s.handling.compare_exchange_strong(expected, true);
  if (first && thread_id() != s.handler_tid.load()) {
    CrashContext& c = s.context;
    c.pid = static_cast<uint32_t>(getpid());
    c.tid = static_cast<uint32_t>(thread_id());
    c.signal = signal;
    c.code = info != nullptr ? info->si_code : 0;
    c.fault_address = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(raw_context);
    for (int i = 0; i < kCrashRegisterCount && i < NGREG; ++i) {
      c.registers[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[i]);
    }
#else
    (void)raw_context;
#endif
    const char wake = 'c';
    if (write(s.wake[1], &wake, 1) == 1) {
      pollfd fd = {s.done[0], POLLIN, 0};
      const int wait_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(CrashSignals::kHandlerWait).count());
      while (poll(&fd, 1, wait_ms) < 0 && errno == EINTR) {
      }
    }
  } else if (!first && thread_id() != s.handler_tid.load()) {
    // A second thread crashed while the first is being dumped: hold it
    // until the process ends with the first crash.
    pollfd fd = {s.done[0], POLLIN, 0};
    poll(&fd, 1, 1000 * static_cast<int>(CrashSignals::kHandlerWait.count()));
  }
  // Let the signal do what it would have done without us: the earlier
  // handler or the default action, once this handler returns.
  restore_previous(s);
  syscall(SYS_tgkill, getpid(), thread_id(), signal);
}

void handler_thread(State* s) {
  // It lives as long as the handlers are installed (its module's life).
  set_this_thread_name("tvlx_crash");
  s->handler_tid = thread_id();
  for (;;) {
    char c = 0;
    const ssize_t n = read(s->wake[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c != 'c') return;
    if (CrashCallback callback = s->callback.load(); callback != nullptr) {
      callback(s->context, s->argument.load());
    }
    const char done = 'd';
    (void)!write(s->done[1], &done, 1);
  }
}

// Unloading the module that holds the handlers must not leave them pointing
// into unmapped code.
struct UnloadGuard {
  ~UnloadGuard() {
    CrashSignals::stop();
    CrashSignals::join();
  }
} unload_guard;

}  // namespace

bool CrashSignals::start(CrashCallback callback, void* argument) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.callback = callback;
  s.argument = argument;
  if (s.installed) return true;
  if (s.thread.joinable()) return false;  // stopped, not yet joined
  if (pipe2(s.wake, O_CLOEXEC) != 0) return false;
  if (pipe2(s.done, O_CLOEXEC) != 0) {
    close(s.wake[0]);
    close(s.wake[1]);
    return false;
  }
  stack_t alt = {};
  alt.ss_sp = s.alt_stack;
  alt.ss_size = kAltStackSize;
  sigaltstack(&alt, nullptr);  // this thread only; others use their own stack
  s.handling = false;
  s.thread = std::thread(handler_thread, &s);
  struct sigaction action = {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &s.previous[i]);
  s.installed = true;
  return true;
}

void CrashSignals::stop() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.installed) return;
  restore_previous(s);
  stack_t alt = {};
  stack_t current = {};
  alt.ss_flags = SS_DISABLE;
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == s.alt_stack) sigaltstack(&alt, nullptr);
  s.installed = false;
  const char stop = 's';
  (void)!write(s.wake[1], &stop, 1);
}

void CrashSignals::join() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.installed || !s.thread.joinable()) return;
  s.thread.join();
  for (int* fds : {s.wake, s.done}) {
    close(fds[0]);
    close(fds[1]);
    fds[0] = fds[1] = -1;
  }
}

}  // namespace tvlx::platform
