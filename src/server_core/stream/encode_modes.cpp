/*
 * Translates an encode mode value into its encoder name, codec kind and picture layout by
 * searching one table.
 */
#include "server_core/stream/encode_modes.h"

namespace {

// Each format must agree with the pixel format set up for that mode's encoder, which reads the
// planes by its own setting.
const EncodeModeInfo kModes[] = {
    {TVLX_ENCODE_MODE_MPEG2, "mpeg2video", 1, PictureFormat::yuv420p},
    {TVLX_ENCODE_MODE_MPEG4, "mpeg4", 2, PictureFormat::yuv420p},
    {TVLX_ENCODE_MODE_OPENH264, "libopenh264", 3, PictureFormat::yuv420p},
    {TVLX_ENCODE_MODE_X264, "libx264", 3, PictureFormat::nv12},
    {TVLX_ENCODE_MODE_QSV, "h264_qsv", 3, PictureFormat::nv12},
    {TVLX_ENCODE_MODE_NVENC, "h264_nvenc", 3, PictureFormat::nv12},
    {TVLX_ENCODE_MODE_AMF, "h264_amf", 3, PictureFormat::yuv420p},
};

}  // namespace

EncodeModeInfo tvlx_encode_mode_info(uint32_t mode) {
  for (const auto& info : kModes) {
    if (info.mode == mode) return info;
  }
  return {};
}
