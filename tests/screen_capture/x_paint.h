// Test pictures drawn straight onto the X root window.
#pragma once

#include <cstdint>

namespace tvlx::test {

// A smooth picture with sharp blocks; `seed` shifts its colours. False when
// no X display answers.
bool paint_root(uint32_t width, uint32_t height, int seed);

}  // namespace tvlx::test
