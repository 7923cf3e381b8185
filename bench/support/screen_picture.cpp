/*
 * Computes each pixel from its position and the picture number alone, so equal arguments give
 * equal bytes on every run.
 */
#include "bench/support/screen_picture.h"

#include <cstddef>

namespace tvlx::bench {

std::vector<uint8_t> screen_picture(uint32_t w, uint32_t h, int n) {
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
      // Each step of n moves the pattern 8 pixels left. In row 0 of picture 0, x 0 to 6 are dark,
      // then 63 to 69.
      const bool detail = ((x + n * 8) / 7 + y / 11) % 9 == 0;
      p[0] = uint8_t(detail ? 20 : x * 255 / w);
      p[1] = uint8_t(detail ? 20 : y * 255 / h);
      p[2] = uint8_t(detail ? 20 : 200);
      p[3] = 255;
    }
  }
  return bgra;
}

std::vector<std::vector<uint8_t>> screen_pictures(uint32_t width, uint32_t height, int count) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 0; n < count; ++n) pictures.push_back(screen_picture(width, height, n));
  return pictures;
}

}  // namespace tvlx::bench
