// Long-running helper programs of the tools and tests (daemons, publishers):
// started with an argument vector and stopped by their process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tvlx::tools {

// Starts argv[0] (an exact path) with `argv`; with `log`, its output and
// errors go to that file. 0 when it cannot be started.
pid_t start_child(const std::vector<std::string>& argv, const std::string& log = "");
// SIGTERM, then the exit status (128 + signal when killed by one); 0 for
// no child. Clears `pid`.
int stop_child(pid_t& pid);

}  // namespace tvlx::tools
