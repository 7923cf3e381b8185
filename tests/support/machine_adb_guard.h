// Test programs leave the machine's adb alone unless a test names an adb
// itself: its server outlives the program and holds a port of the whole
// machine. Called first in every test program's main().
#pragma once

#include <cstdlib>

namespace tvlx::test {

inline void keep_off_the_machines_adb() { setenv("TVLX_SYSTEM_ADB", "none", 0); }

}  // namespace tvlx::test
