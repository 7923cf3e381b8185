/*
 * Runs the log grabber as a child process, waits for it and folds the process result into one
 * bool, logging the reason for each false.
 */
#include "agent/services/log_collector_launch.h"

#include "common/log/logger.h"
#include "platform/files/module_path.h"
#include "platform/process/process.h"

namespace tvlx::agent {

bool launch_log_collector_process(bool msinfo, std::chrono::milliseconds limit) {
  tvlx::platform::ProcessOptions options;
  options.executable = tvlx::platform::program_folder() + "/Tavolinex_log_grabber";
  if (msinfo) options.args.push_back("-msinfo");
  options.timeout = limit;
  options.max_output = 64u << 10;
  const tvlx::platform::ProcessResult result = tvlx::platform::run_process(options);
  // The order of the tests matters: the exit code is looked at only once a failed start, the
  // program's end and the time limit have been ruled out.
  if (!result.started) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"CreateProcess, fRet: %d, szProcessPath: %hs", result.spawn_error,
             options.executable.c_str());
    return false;
  }
  if (result.ended) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"log collector ended with the program");
    return false;
  }
  if (result.timed_out) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"log collector stopped after %d s",
             static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return false;
  }
  // Only 1 is treated as a failure; another non-zero code, such as 2, still returns true.
  if (result.exit_code == 1) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"user cancel log collect");
    return false;
  }
  return true;
}

}  // namespace tvlx::agent
