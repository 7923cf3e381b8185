// A display mode as the platform reports it, for the tests' mode lists.
#pragma once

#include <cstdint>

#include "platform/display/display_settings.h"

namespace tvlx::test {

inline platform::DevMode mode(uint32_t w, uint32_t h, uint32_t hz = 60, uint32_t fixed = 0) {
  platform::DevMode m;
  m.pels_width = w;
  m.pels_height = h;
  m.display_frequency = hz;
  m.display_fixed_output = fixed;
  return m;
}

}  // namespace tvlx::test
