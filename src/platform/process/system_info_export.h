// The system information program's export (msinfo32 /nfo FILE). Linux has
// no such program: the one run is configured by TVLX_SYSTEM_INFO_PROGRAM,
// an absolute path, and gets the arguments "/nfo" and the file's path.
#pragma once

#include <string>

namespace tvlx::platform {

// Runs the program and waits for it (at most 30 minutes). False when no
// program is configured or it could not be started; its own result is not
// judged here (the caller looks for the file).
bool run_system_info_export(const std::string& nfo_path);

}  // namespace tvlx::platform
