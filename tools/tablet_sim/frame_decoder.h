// The tablet's video decoder: the payloads of frame messages decoded with
// FFmpeg, the last picture kept and written as a PNG on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvlx::sim {

class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // One frame message's payload, of its codec kind (1 MPEG-2, 2 MPEG-4,
  // 3 H.264); the decoder follows a change of kind. False when FFmpeg
  // refuses it.
  bool decode(uint16_t codec_kind, const uint8_t* payload, size_t size);
  // Pictures decoded so far and the size of the last.
  uint64_t pictures() const { return pictures_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The last picture: rows of width() R, G, B pixels.
  const std::vector<uint8_t>& rgb() const { return rgb_; }
  // The last picture as a PNG file; false when there is none or it cannot be written.
  bool save_png(const std::string& path) const;

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
  uint16_t kind_ = 0;
  uint64_t pictures_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> rgb_;  // the last picture, R, G, B rows
};

}  // namespace tvlx::sim
