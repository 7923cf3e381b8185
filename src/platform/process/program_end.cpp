#include "platform/process/program_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace tvlx::platform {
namespace {

std::atomic<bool> g_ending{false};

// A pipe whose write end is closed when the end begins: its read end then
// polls readable for every waiter at once, and stays so.
struct EndPipe {
  int read_end = -1;
  int write_end = -1;
  EndPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
};

EndPipe& end_pipe() {
  static EndPipe pipe;  // never closed: waiters may poll it until the process ends
  return pipe;
}

}  // namespace

void begin_program_end() {
  EndPipe& pipe = end_pipe();
  if (g_ending.exchange(true)) return;
  if (pipe.write_end >= 0) ::close(pipe.write_end);
}

bool program_ending() { return g_ending.load(); }

int program_end_fd() { return end_pipe().read_end; }

}  // namespace tvlx::platform
