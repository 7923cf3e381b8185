// The running processes' executable names, as a Toolhelp process snapshot
// lists them: from procfs, the file name of each process's program (or of
// its first argument where the program cannot be read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exe_file;
};

std::vector<ProcessEntry> process_snapshot();

}  // namespace tvlx::platform
