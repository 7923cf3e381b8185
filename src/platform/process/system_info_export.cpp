/*
 * Hands the configured program to run_process and reports only whether it started, so a timeout or
 * a failing exit code still returns true.
 */
#include "platform/process/system_info_export.h"

#include <cstdlib>

#include "platform/process/process.h"

namespace tvlx::platform {

bool run_system_info_export(const std::string& nfo_path) {
  const char* program = std::getenv("TVLX_SYSTEM_INFO_PROGRAM");
  // run_process takes an absolute path and does not search PATH.
  if (program == nullptr || program[0] != '/') return false;
  ProcessOptions options;
  options.executable = program;
  options.args = {"/nfo", nfo_path};
  options.timeout = std::chrono::minutes(30);
  options.max_output = 64 * 1024;
  return run_process(options).started;
}

}  // namespace tvlx::platform
