/*
 * Turns a 32-bit number into two rows of black and white blocks and back. Drawing works on
 * four-byte pixels with any row stride, reading on tightly packed three-byte pixels. The second
 * row holds the inverse of the first, so a picture without a stamp, or a damaged one, gives no
 * number rather than a wrong one in most cases.
 */
#include "bench/session/frame_stamp.h"

#include <cstring>

namespace tvlx::bench {
namespace {

constexpr uint32_t kBlock = 16;
constexpr uint32_t kBits = 32;

// Block `bit` of `row`: white when `on`.
void draw_block(uint8_t* bgra, uint32_t stride, uint32_t row, uint32_t bit, bool on) {
  for (uint32_t y = row * kBlock; y < (row + 1) * kBlock; ++y)
    std::memset(bgra + size_t(y) * stride + size_t(bit) * kBlock * 4, on ? 0xFF : 0x00, kBlock * 4);
}

// 1 or 0 from the mean brightness of the block's middle 8 x 8 pixels (its
// edges carry the ringing of the neighbours); -1 when unclear.
int read_block(const uint8_t* rgb, uint32_t width, uint32_t row, uint32_t bit) {
  unsigned sum = 0;
  for (uint32_t y = row * kBlock + 4; y < row * kBlock + 12; ++y)
    for (uint32_t x = bit * kBlock + 4; x < bit * kBlock + 12; ++x) {
      const uint8_t* p = rgb + (size_t(y) * width + x) * 3;
      sum += p[0] + p[1] + p[2];
    }
  // The sum covers 8 x 8 x 3 = 192 samples, so the mean stays within 0 to 255. A block that
  // decodes to a mean of 200 is 1 and one of 40 is 0, while 97 to 159 counts as unclear.
  const unsigned mean = sum / (8 * 8 * 3);
  return mean >= 160 ? 1 : mean <= 96 ? 0 : -1;
}

}  // namespace

void frame_stamp_draw(uint8_t* bgra, uint32_t stride, uint32_t number) {
  for (uint32_t bit = 0; bit < kBits; ++bit) {
    const bool on = (number >> bit) & 1u;
    draw_block(bgra, stride, 0, bit, on);
    draw_block(bgra, stride, 1, bit, !on);
  }
}

std::optional<uint32_t> frame_stamp_read(const uint8_t* rgb, uint32_t width, uint32_t height) {
  if (width < kStampWidth || height < kStampHeight) return std::nullopt;
  uint32_t number = 0;
  for (uint32_t bit = 0; bit < kBits; ++bit) {
    const int value = read_block(rgb, width, 0, bit);
    const int check = read_block(rgb, width, 1, bit);
    // The check block is the inverse, so equal values mean an error. For number 5, bits 0 and 2
    // are white in the upper row and black in the lower one.
    if (value < 0 || check < 0 || value == check) return std::nullopt;
    number |= uint32_t(value) << bit;
  }
  return number;
}

}  // namespace tvlx::bench
