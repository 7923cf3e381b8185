/*
 * Feeds compressed payloads to an FFmpeg decoder and keeps the newest picture as packed RGB.
 * decode opens a decoder on first use or when the codec kind changes, then converts what comes out
 * into rgb_ and updates the size and the count. save_png works from that stored picture with an
 * encoder of its own, so it does not disturb the stream being decoded.
 */
#include "tools/tablet_sim/frame_decoder.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tvlx::sim {

// Owns the three FFmpeg objects. Their free functions accept null pointers, so a Codec that was
// only partly set up can be destroyed as well.
struct FrameDecoder::Codec {
  AVCodecContext* context = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Codec() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
};

namespace {

AVCodecID codec_of(uint16_t kind) {
  switch (kind) {
    case 1: return AV_CODEC_ID_MPEG2VIDEO;
    case 2: return AV_CODEC_ID_MPEG4;
    case 3: return AV_CODEC_ID_H264;
    default: return AV_CODEC_ID_NONE;
  }
}

uint8_t clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 limited range, as the encoders get it.
void to_rgb(const AVFrame& f, std::vector<uint8_t>& rgb) {
  rgb.resize(size_t(f.width) * f.height * 3);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int c = f.data[0][y * f.linesize[0] + x] - 16;
      // The colour planes have half the width and height in 4:2:0, so one sample serves a block of
      // 2x2 pixels.
      const int d = f.data[1][(y / 2) * f.linesize[1] + x / 2] - 128;
      const int e = f.data[2][(y / 2) * f.linesize[2] + x / 2] - 128;
      uint8_t* p = &rgb[(size_t(y) * f.width + x) * 3];
      // The factors are scaled by 256 and the 128 rounds before the shift. White, Y 235 with
      // neutral colour, gives c = 219 and (298 * 219 + 128) >> 8 = 255.
      p[0] = clamp((298 * c + 409 * e + 128) >> 8);
      p[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      p[2] = clamp((298 * c + 516 * d + 128) >> 8);
    }
}

}  // namespace

FrameDecoder::FrameDecoder() = default;
FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::decode(uint16_t codec_kind, const uint8_t* payload, size_t size) {
  if (!codec_ || codec_kind != kind_) {
    // The old decoder goes first, so after a failure below codec_ stays empty and the next call
    // tries to open one again.
    codec_.reset();
    const AVCodec* decoder = avcodec_find_decoder(codec_of(codec_kind));
    if (decoder == nullptr) return false;
    auto codec = std::make_unique<Codec>();
    codec->context = avcodec_alloc_context3(decoder);
    if (codec->context == nullptr || codec->packet == nullptr || codec->frame == nullptr ||
        avcodec_open2(codec->context, decoder, nullptr) < 0)
      return false;
    codec_ = std::move(codec);
    kind_ = codec_kind;
  }
  // av_new_packet also allocates the zeroed padding that FFmpeg's decoders need behind the
  // payload.
  if (av_new_packet(codec_->packet, static_cast<int>(size)) < 0) return false;
  std::copy(payload, payload + size, codec_->packet->data);
  const int sent = avcodec_send_packet(codec_->context, codec_->packet);
  av_packet_unref(codec_->packet);
  if (sent < 0) return false;
  // One packet may yield no picture or several, so a true result does not promise a new one;
  // pictures_ tells that.
  while (avcodec_receive_frame(codec_->context, codec_->frame) == 0) {
    // Pictures in another pixel format are dropped without being counted, since to_rgb reads only
    // 8-bit 4:2:0 planes.
    if (codec_->frame->format == AV_PIX_FMT_YUV420P || codec_->frame->format == AV_PIX_FMT_YUVJ420P) {
      to_rgb(*codec_->frame, rgb_);
      width_ = static_cast<uint32_t>(codec_->frame->width);
      height_ = static_cast<uint32_t>(codec_->frame->height);
      ++pictures_;
    }
    av_frame_unref(codec_->frame);
  }
  return true;
}

bool FrameDecoder::save_png(const std::string& path) const {
  if (pictures_ == 0) return false;
  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (png == nullptr) return false;
  Codec codec;
  codec.context = avcodec_alloc_context3(png);
  if (codec.context == nullptr || codec.frame == nullptr || codec.packet == nullptr) return false;
  codec.context->width = static_cast<int>(width_);
  codec.context->height = static_cast<int>(height_);
  codec.context->pix_fmt = AV_PIX_FMT_RGB24;
  codec.context->time_base = {1, 1};
  if (avcodec_open2(codec.context, png, nullptr) < 0) return false;
  codec.frame->format = AV_PIX_FMT_RGB24;
  codec.frame->width = static_cast<int>(width_);
  codec.frame->height = static_cast<int>(height_);
  // Allocates from the format and size set just above, so those must come first.
  if (av_frame_get_buffer(codec.frame, 0) < 0) return false;
  // Copied row by row because the frame's rows may be padded beyond width * 3 bytes.
  for (uint32_t y = 0; y < height_; ++y)
    std::copy_n(&rgb_[size_t(y) * width_ * 3], width_ * 3, codec.frame->data[0] + y * codec.frame->linesize[0]);
  if (avcodec_send_frame(codec.context, codec.frame) < 0 || avcodec_receive_packet(codec.context, codec.packet) < 0)
    return false;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(codec.packet->data, 1, size_t(codec.packet->size), out) == size_t(codec.packet->size);
  // fclose flushes the buffered bytes, so a full disk may show only here.
  return std::fclose(out) == 0 && written;
}

}  // namespace tvlx::sim
