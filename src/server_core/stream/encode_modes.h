// The encode modes a tablet can choose, and what each one means here.
#pragma once

#include <cstdint>

#include "common/tablet_protocol/tablet_ids.h"

// The modes probed at start-up and offered to tablets, in probe order.
constexpr uint32_t TVLX_PROBED_ENCODE_MODES[] = {TVLX_ENCODE_MODE_MPEG2, TVLX_ENCODE_MODE_MPEG4,
                                                 TVLX_ENCODE_MODE_OPENH264, TVLX_ENCODE_MODE_X264};

// The picture layouts the encoders take.
enum class PictureFormat { none, yuv420p, nv12 };

struct EncodeModeInfo {
  uint32_t mode = 0;
  const char* encoder_name = nullptr;  // FFmpeg's name of the encoder
  uint16_t codec_kind = 0;             // in frame messages: 1 MPEG-2, 2 MPEG-4, 3 H.264
  PictureFormat format = PictureFormat::none;
};

// Nothing (mode 0) for a value that names no single mode.
EncodeModeInfo tvlx_encode_mode_info(uint32_t mode);
