/*
 * Scales a captured picture with libyuv and, when the monitor is turned, rotates the result in a
 * second pass; a zero size or a failing libyuv call comes back as false.
 */
#include "screen_capture/frame_transform.h"

#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

namespace tvlx::capture {

bool stretch_and_rotate(const Picture& source, uint32_t client_width, uint32_t client_height, uint16_t orientation,
                        uint8_t* out, std::vector<uint8_t>& scratch) {
  if (source.width == 0 || source.height == 0 || client_width == 0 || client_height == 0) return false;
  const int cw = static_cast<int>(client_width);
  const int ch = static_cast<int>(client_height);
  // Values other than 1, 2 and 3 keep kRotate0 and are drawn unturned.
  const bool quarter = orientation == 1 || orientation == 3;
  libyuv::RotationMode mode = libyuv::kRotate0;
  if (orientation == 1) mode = libyuv::kRotate270;
  if (orientation == 2) mode = libyuv::kRotate180;
  if (orientation == 3) mode = libyuv::kRotate90;
  // The scaled picture before it is turned.
  const int scaled_width = quarter ? ch : cw;
  // For a 1920x1080 client with orientation 1 the scaled picture is 1080x1920, and the quarter
  // turn makes it 1920x1080 again.
  const int scaled_height = quarter ? cw : ch;
  const auto* src = source.pixels;
  const int src_stride = static_cast<int>(source.stride);
  // Without a turn the scaling writes straight into out and leaves scratch untouched.
  if (mode == libyuv::kRotate0) {
    return libyuv::ARGBScale(src, src_stride, static_cast<int>(source.width), static_cast<int>(source.height), out,
                             cw * 4, cw, ch, libyuv::kFilterBilinear) == 0;
  }
  // The rotation reads one buffer and writes another, so the scaled picture waits here.
  scratch.resize(static_cast<size_t>(scaled_width) * scaled_height * 4);
  if (libyuv::ARGBScale(src, src_stride, static_cast<int>(source.width), static_cast<int>(source.height),
                        scratch.data(), scaled_width * 4, scaled_width, scaled_height, libyuv::kFilterBilinear) != 0) {
    return false;
  }
  return libyuv::ARGBRotate(scratch.data(), scaled_width * 4, out, cw * 4, scaled_width, scaled_height, mode) == 0;
}

}  // namespace tvlx::capture
