// Where the programs the agent runs are: adb beside the program when it is
// there (as adb.exe is on Windows), else Debian's; $TVLX_ADB replaces both.
#pragma once

#include <string>

namespace tvlx::platform {

std::string adb_program();

}  // namespace tvlx::platform
