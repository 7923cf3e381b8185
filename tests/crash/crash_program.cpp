// A small program that installs the crash reporter and then crashes.
//   tvlx_crash_program server|self|abort|exit|wait
// server: dump server and a handler registered with it; self: a handler
// without a server; abort: as server, ending in abort(); exit: as server,
// ending normally with its server's exit status; wait: as exit once its
// standard input ends. Prints "pid tid server-pid" before it crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crash/crash_handler.h"
#include "platform/crash/crash_pipe.h"
#include "platform/process/process_info.h"

namespace {

__attribute__((noinline)) void crash_here(volatile int* target) { *target = 42; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string mode = argv[1];
  const bool server = mode != "self";
  if (server && !TVLX_PIG::InitBreakpadServer()) return 3;
  if (!TVLX_PIG::InitBreakpadClient(server)) return 4;
  std::printf("%u %u %d\n", tvlx::platform::current_process_id(), tvlx::platform::current_thread_id(),
              TVLX_PIG::crash_server != nullptr ? TVLX_PIG::crash_server->pid : 0);
  std::fflush(stdout);
  if (mode == "wait") {
    while (std::getchar() != EOF) {
    }
  }
  if (mode == "exit" || mode == "wait") {
    const auto status = tvlx::platform::stop_crash_server(*TVLX_PIG::crash_server, std::chrono::seconds(10));
    return status.value_or(9);
  }
  if (mode == "abort") std::abort();
  crash_here(reinterpret_cast<volatile int*>(uintptr_t{16}));  // unmapped, and not null for UBSan
  return 5;
}
