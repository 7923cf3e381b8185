/*
 * Forks children that increment a counter without end and keeps their pids for the destructor to
 * kill and reap.
 */
#include "bench/support/cpu_load.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tvlx::bench {

CpuLoad::CpuLoad(unsigned processes, std::chrono::seconds limit) {
  for (unsigned i = 0; i < processes; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(static_cast<unsigned>(limit.count()));  // its default action ends the child
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
    // A failed fork is skipped, so running() can be lower than the number asked for.
    if (pid > 0) children_.push_back(pid);
  }
}

CpuLoad::~CpuLoad() {
  // Signals them all before the first wait, so none keeps spinning while another is reaped.
  for (const pid_t pid : children_) kill(pid, SIGKILL);
  for (const pid_t pid : children_) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tvlx::bench
