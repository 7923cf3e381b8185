// The convert stage: one captured B, G, R, A picture into the planes of the
// encoder's picture format.
#pragma once

#include <cstdint>
#include <vector>

#include "server_core/stream/encode_modes.h"

// One picture in the encoder's layout: one block holding the planes.
struct EncodePicture {
  PictureFormat format = PictureFormat::none;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> block;
  uint8_t* planes[3] = {};
  int line_sizes[3] = {};
};

// Sizes the block and points the planes for the format and size. Chroma
// planes are rounded up, so odd sizes fit too. False for format none or a
// zero size.
bool tvlx_encode_picture_allocate(EncodePicture& picture, PictureFormat format, uint32_t width, uint32_t height);

// Converts `width` x `height` pixels (rows `stride` bytes apart) into the
// picture, whose size they must equal.
bool tvlx_encode_picture_convert(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                                 EncodePicture& picture);
