// Child processes: an exact executable path and an argument vector (never a
// shell line), pipes drained while waiting, a bounded wait, and a process
// group that is killed whole when the wait runs out or the program's end
// begins (program_end.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvlx::platform {

struct ProcessOptions {
  std::string executable;          // absolute path; never searched on PATH
  std::vector<std::string> args;   // argv[1..]; argv[0] is the executable
  std::chrono::milliseconds timeout{30000};
  std::optional<std::string> stdin_data;  // none: stdin is /dev/null
  std::string working_dir;                // empty: inherit
  std::vector<std::string> extra_env;     // "NAME=value", added to ours (replacing ours of that name)
  size_t max_output = 16u << 20;          // bytes kept per stream; the rest is drained
};

struct ProcessResult {
  bool started = false;    // false: spawn_error says why
  int spawn_error = 0;     // errno of a failed start
  bool timed_out = false;  // the group was killed at the timeout
  bool ended = false;      // the group was killed, or never started, for the program's end
  int exit_code = -1;      // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

ProcessResult run_process(const ProcessOptions& options);

}  // namespace tvlx::platform
