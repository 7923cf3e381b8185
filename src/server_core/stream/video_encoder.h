// The encode stage: one interface, a backend per encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server_core/stream/frame_convert.h"

struct EncoderSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate = 0;
};

// What push answers besides a negative error.
enum : int {
  TVLX_ENCODE_PACKET_READY = 0,
  TVLX_ENCODE_NEED_MORE = -11,  // AVERROR(EAGAIN): the encoder holds the picture, no packet yet
};

// Which step of the last push failed.
enum class EncodeFailure { none, send_frame, receive_packet };

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // 0, or a negative error (the encoder is then not open).
  virtual int open(const EncoderSettings& settings) = 0;
  // Encodes one picture of the open size and format. TVLX_ENCODE_PACKET_READY
  // with the packet's bytes in `packet`, TVLX_ENCODE_NEED_MORE, or a negative error.
  virtual int push(const EncodePicture& picture, std::vector<uint8_t>& packet) = 0;
  // Flushes and frees the encoder; open may follow.
  virtual void close() = 0;
  virtual PictureFormat format() const = 0;
  virtual uint16_t codec_kind() const = 0;
  virtual EncodeFailure last_failure() const = 0;
};

// The backend of an encode mode; null when the mode has none on this PC
// (unknown mode, or an encoder FFmpeg lacks).
std::unique_ptr<VideoEncoder> tvlx_video_encoder_create(uint32_t mode);
