// Scaling and rotating one captured picture into the tablet's picture size.
#pragma once

#include <cstdint>
#include <vector>

namespace tvlx::capture {

struct Picture {
  const uint8_t* pixels;  // B, G, R, A
  uint32_t width;
  uint32_t height;
  uint32_t stride;
};

// Draws `source` into `out` (client_width x client_height, packed rows).
// Orientations 1 and 3 are the monitor's quarter turns: the picture is
// scaled to client_height x client_width and turned back by a quarter turn
// (1 counter-clockwise, 3 clockwise); 2 turns it by a half. `scratch` is
// reused between frames. False when a size is zero.
bool stretch_and_rotate(const Picture& source, uint32_t client_width, uint32_t client_height, uint16_t orientation,
                        uint8_t* out, std::vector<uint8_t>& scratch);

}  // namespace tvlx::capture
