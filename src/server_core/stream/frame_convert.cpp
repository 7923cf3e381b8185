/*
 * Converts B, G, R, A pixels into the planes an encoder reads, using libyuv. A picture is
 * allocated first, which fixes its format, size and plane pointers; after that it can be converted
 * into again and again, as long as the size stays the same.
 */
#include "server_core/stream/frame_convert.h"

#include <libyuv/convert_from_argb.h>

namespace {
// Spare room after the planes, as every picture block of the pipeline has.
constexpr size_t kBlockSlack = 65536;
}  // namespace

bool tvlx_encode_picture_allocate(EncodePicture& picture, PictureFormat format, uint32_t width, uint32_t height) {
  if (format == PictureFormat::none || width == 0 || height == 0) return false;
  const size_t w = width;
  const size_t h = height;
  // Rounds up so the last odd column or row keeps its chroma: 5 x 3 gives 3 x 2 chroma samples, so
  // 15 + 2 x 6 = 27 bytes before the slack.
  const size_t cw = (w + 1) / 2;
  const size_t ch = (h + 1) / 2;
  picture.format = format;
  picture.width = width;
  picture.height = height;
  picture.block.resize(w * h + 2 * cw * ch + kBlockSlack);
  // Taken after the resize, which may move the block. The planes are raw pointers into it, so a
  // copied picture would still point at the original's block.
  uint8_t* base = picture.block.data();
  picture.planes[0] = base;
  picture.line_sizes[0] = static_cast<int>(w);
  if (format == PictureFormat::yuv420p) {
    picture.planes[1] = base + w * h;
    picture.planes[2] = base + w * h + cw * ch;
    picture.line_sizes[1] = picture.line_sizes[2] = static_cast<int>(cw);
  } else {
    picture.planes[1] = base + w * h;
    picture.planes[2] = nullptr;
    // NV12 interleaves U and V in one plane, so a row holds two bytes per chroma sample: 6 for
    // width 5.
    picture.line_sizes[1] = static_cast<int>(2 * cw);
    picture.line_sizes[2] = 0;
  }
  return true;
}

bool tvlx_encode_picture_convert(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                                 EncodePicture& picture) {
  // The planes were sized for the picture's own dimensions, so larger input would be written past
  // them.
  if (bgra == nullptr || width != picture.width || height != picture.height) return false;
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const int s = static_cast<int>(stride);
  // libyuv's ARGB is B, G, R, A in memory, the capture buffer's order.
  switch (picture.format) {
    case PictureFormat::yuv420p:
      return libyuv::ARGBToI420(bgra, s, picture.planes[0], picture.line_sizes[0], picture.planes[1],
                                picture.line_sizes[1], picture.planes[2], picture.line_sizes[2], w, h) == 0;
    case PictureFormat::nv12:
      return libyuv::ARGBToNV12(bgra, s, picture.planes[0], picture.line_sizes[0], picture.planes[1],
                                picture.line_sizes[1], w, h) == 0;
    case PictureFormat::none:
      break;
  }
  return false;
}
