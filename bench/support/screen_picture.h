// A screen-like picture to encode: flat areas, gradients and text-like
// detail that moves a little from one picture number to the next.
#pragma once

#include <cstdint>
#include <vector>

namespace tvlx::bench {

// BGRA, rows of width * 4 bytes.
std::vector<uint8_t> screen_picture(uint32_t width, uint32_t height, int n);
// Pictures 0 to count - 1, the frames every encoder here gets in turn.
std::vector<std::vector<uint8_t>> screen_pictures(uint32_t width, uint32_t height, int count);

}  // namespace tvlx::bench
