// Which Android Debug Bridge program the core and the agent's diagnosis run:
// the one in the product's own folder when there is one (as adb.exe beside
// the program on Windows), else the system's (Debian's package installs
// it at /usr/lib/android-sdk/platform-tools/adb; TVLX_SYSTEM_ADB names
// another exact path, or none when it is not an absolute path).
#pragma once

#include <string>

namespace tvlx::platform {

struct AdbProgram {
  std::string path;  // the program itself, links resolved; empty: no adb here
  bool own = false;  // it sits in the product's folder
};

AdbProgram adb_program();

}  // namespace tvlx::platform
