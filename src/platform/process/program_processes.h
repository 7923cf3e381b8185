// Processes of one program, found by the exact path of their executable:
// only this user's, and only those in this process's network namespace
// (the ones that can hold this machine's ports for us). Others running the
// same program elsewhere are never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

std::vector<uint32_t> program_processes(const std::string& executable);

struct ProgramKill {
  size_t found = 0;      // processes of the program when the call began
  size_t remaining = 0;  // still running when the wait ran out
};

// Kills them (SIGKILL) and waits at most `timeout` for them to be gone.
ProgramKill kill_program_processes(const std::string& executable, std::chrono::milliseconds timeout);

}  // namespace tvlx::platform
