// A frame number drawn into a captured picture and read back from the
// tablet's decoded picture, to tell which capture a frame message carries.
// Blocks of 16 x 16 pixels, black or white, survive every encoder's loss.
#pragma once

#include <cstdint>
#include <optional>

namespace tvlx::bench {

// The stamp's corner of the picture: two rows of 32 blocks.
constexpr uint32_t kStampWidth = 32 * 16;
constexpr uint32_t kStampHeight = 2 * 16;

// Draws `number` at the top left of a BGRA picture (rows `stride` bytes
// apart, at least kStampWidth x kStampHeight): its 32 bits, lowest first,
// white for 1, and below them the complement as a check.
void frame_stamp_draw(uint8_t* bgra, uint32_t stride, uint32_t number);

// The number stamped into a decoded picture (R, G, B rows of `width`
// pixels); none when a block is neither clearly black nor clearly white or
// the two rows disagree.
std::optional<uint32_t> frame_stamp_read(const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace tvlx::bench
