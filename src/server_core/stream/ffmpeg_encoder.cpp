/*
 * Encodes pictures with FFmpeg through one encoder object per mode, made from a table that pairs
 * each mode with a codec and a set-up function. open() creates the context, applies the shared
 * settings, then the mode's own, and allocates the packet and frame that push() reuses for every
 * picture. push() hands in one picture and gives back at most one packet. close() releases
 * everything, after which open() may be called again.
 */
#include "server_core/stream/ffmpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/log/logger.h"
#include "platform/process/dynamic_library.h"
#include "server_core/stream/video_encoder.h"

namespace {

// Settings every mode shares, then the mode's own.
void setup_common(AVCodecContext* c, const EncoderSettings& s) {
  c->width = static_cast<int>(s.width);
  c->height = static_cast<int>(s.height);
  // One tick is one frame, so pts can simply count pictures: at 60 frames per second, pts 30 is
  // half a second in.
  c->time_base = AVRational{1, static_cast<int>(s.frame_rate)};
  c->framerate = AVRational{static_cast<int>(s.frame_rate), 1};
  // A group of pictures as long as the frame rate gives a key frame about once a second.
  c->gop_size = static_cast<int>(s.frame_rate);
  // A B-frame refers to a later picture, so the encoder would have to hold pictures back before it
  // could emit one.
  c->max_b_frames = 0;
  c->thread_count = tvlx_encoder_thread_count();
}

// Private options the encoder lacks are ignored, as the caller wants.
void set_option(AVCodecContext* c, const char* name, const char* value) {
  av_opt_set(c->priv_data, name, value, 0);
}
void set_option(AVCodecContext* c, const char* name, int64_t value) {
  av_opt_set_int(c->priv_data, name, value, 0);
}

void setup_mpeg2(AVCodecContext* c) {
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->flags |= AV_CODEC_FLAG_QSCALE;
  // With both limits at 2 the quantizer has a single value to use: quality stays fixed and the
  // packet size varies with the picture.
  c->qmin = 2;
  c->qmax = 2;
  // Without it the MPEG-2 encoder holds each picture until the next one
  // comes, and the stream tells the tablet's decoder to hold one back too:
  // two frames of delay for B-frames this stream never has.
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  set_option(c, "preset", "ultrafast");
  set_option(c, "tune", "psnr");
}

void setup_mpeg4(AVCodecContext* c) {
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->color_range = AVCOL_RANGE_JPEG;
  c->qmin = 4;
  c->qmax = 31;
  // 10 x 1024 x 1024 bits per second on average, with a ceiling of 30 x 1024 x 1024 on the next
  // line.
  c->bit_rate = 10485760;
  c->rc_max_rate = 31457280;
  c->profile = 0;
  set_option(c, "preset", "ultrafast");
  set_option(c, "tune", "psnr");
}

void setup_openh264(AVCodecContext* c) {
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;  // the truncated-input flag is a decoder flag, gone since FFmpeg 5
  c->flags2 |= AV_CODEC_FLAG2_FAST | AV_CODEC_FLAG2_CHUNKS;
  c->color_range = AVCOL_RANGE_JPEG;
  c->rc_min_rate = 20000000;
  c->bit_rate = 20000000;
  c->rc_max_rate = 30000000;
  c->qmin = 4;
  c->qmax = 31;
  // Slice threads share the work within one picture; frame threads would work on several pictures
  // at once and add delay.
  c->thread_type = FF_THREAD_SLICE;
  set_option(c, "crf", int64_t{23});
  set_option(c, "profile", "baseline");
  set_option(c, "preset", "ultrafast");
  set_option(c, "tune", "zerolatency");
}

void setup_x264(AVCodecContext* c) {
  c->pix_fmt = AV_PIX_FMT_NV12;
  // Constant quality: this mode sets no bit rate, so the stream's size follows the content.
  set_option(c, "crf", int64_t{23});
  set_option(c, "preset", "ultrafast");
  set_option(c, "profile", "main");
  // Turns off x264's lookahead and frame threading, which would hold pictures back before the
  // first packet comes out.
  set_option(c, "tune", "zerolatency");
}

// FFmpeg and the libraries it brings in allocate when they are loaded and
// keep tables and threads of their own: they stay loaded when the core that
// brought them in is unloaded. Done as the core loads.
const bool g_ffmpeg_pinned = tvlx::platform::pin_library_of(reinterpret_cast<const void*>(&avcodec_open2));

struct Backend {
  uint32_t mode;
  AVCodecID codec_id;     // found by id when not AV_CODEC_ID_NONE
  const char* name;       // else by name
  void (*setup)(AVCodecContext*);
};

// Only modes listed here can be created. The QSV, NVENC and AMF modes have an entry in the mode
// table but none here, so creating them ends in the "unknown" log line and null.
const Backend kBackends[] = {
    {TVLX_ENCODE_MODE_MPEG2, AV_CODEC_ID_MPEG2VIDEO, nullptr, setup_mpeg2},
    {TVLX_ENCODE_MODE_MPEG4, AV_CODEC_ID_MPEG4, nullptr, setup_mpeg4},
    {TVLX_ENCODE_MODE_OPENH264, AV_CODEC_ID_NONE, "libopenh264", setup_openh264},
    {TVLX_ENCODE_MODE_X264, AV_CODEC_ID_NONE, "libx264", setup_x264},
};

class FfmpegEncoder final : public VideoEncoder {
 public:
  FfmpegEncoder(const Backend& backend, const AVCodec* codec, const EncodeModeInfo& info)
      : backend_(backend), codec_(codec), info_(info) {}
  ~FfmpegEncoder() override { close(); }

  int open(const EncoderSettings& settings) override {
    // Lets an encoder be reopened with new settings without leaking the former context, packet and
    // frame.
    close();
    // A zero frame rate would make the time base 1/0.
    if (settings.width == 0 || settings.height == 0 || settings.frame_rate == 0) return AVERROR(EINVAL);
    context_ = avcodec_alloc_context3(codec_);
    if (context_ == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, alloc context error", backend_.mode);
      return AVERROR(ENOMEM);
    }
    setup_common(context_, settings);
    // Runs after the shared settings so that a mode can override them, and before avcodec_open2,
    // which reads them.
    backend_.setup(context_);
    const int ret = avcodec_open2(context_, codec_, nullptr);
    if (ret < 0) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, open error, ret: %d", backend_.mode, ret);
      // Also sets context_ to null, so a later push() is refused and close() finds nothing to
      // flush.
      avcodec_free_context(&context_);
      return ret;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) {
      close();
      return AVERROR(ENOMEM);
    }
    pts_ = 0;
    return 0;
  }

  int push(const EncodePicture& picture, std::vector<uint8_t>& packet) override {
    if (context_ == nullptr) return AVERROR(EINVAL);
    // The frame below takes its size from the context and its planes from the picture, so a
    // picture of another size or layout would be read wrongly or past its end.
    if (picture.format != info_.format || picture.width != static_cast<uint32_t>(context_->width) ||
        picture.height != static_cast<uint32_t>(context_->height)) {
      return AVERROR(EINVAL);
    }
    frame_->format = context_->pix_fmt;
    frame_->width = context_->width;
    frame_->height = context_->height;
    for (int i = 0; i < 3; ++i) {
      // The frame only borrows the planes. It carries no reference-counted buffer, so FFmpeg
      // copies the data if it keeps it, and the caller may refill the picture after push()
      // returns.
      frame_->data[i] = picture.planes[i];
      frame_->linesize[i] = picture.line_sizes[i];
    }
    frame_->pts = pts_++;
    failure_ = EncodeFailure::none;
    int ret = avcodec_send_frame(context_, frame_);
    // EAGAIN here means that output must be read first, so it is not a failure and the receive
    // below still runs.
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
      TVLX_LOG_AS("tvlx_proc_manager_encode", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"avcodec_send_frame error, ret: %d",
                  ret);
      failure_ = EncodeFailure::send_frame;
      return ret;
    }
    ret = avcodec_receive_packet(context_, packet_);
    if (ret < 0) {
      // EAGAIN here means that the encoder wants more input before it gives a packet. It is
      // returned like an error, but failure_ stays none, which tells the two apart.
      if (ret != AVERROR(EAGAIN)) {
        TVLX_LOG_AS("tvlx_proc_manager_encode", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"avcodec_receive_packet, ret: %d",
                    ret);
        failure_ = EncodeFailure::receive_packet;
      }
      return ret;
    }
    const int size = packet_->size;
    // The bytes belong to packet_ and go away with the unref, so they are copied out first.
    packet.assign(packet_->data, packet_->data + size);
    av_packet_unref(packet_);
    if (size == 0) {
      TVLX_LOG_AS("tvlx_proc_manager_encode", LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"packet size is 0, treat it as error");
      return -1;
    }
    return TVLX_ENCODE_PACKET_READY;
  }

  // May run repeatedly: the free calls accept null and reset the pointers, which the destructor,
  // open() and a half-finished open() rely on.
  void close() override {
    if (context_ != nullptr) {
      avcodec_send_frame(context_, nullptr);  // flush
      avcodec_free_context(&context_);
    }
    av_packet_free(&packet_);
    av_frame_free(&frame_);
  }

  PictureFormat format() const override { return info_.format; }
  uint16_t codec_kind() const override { return info_.codec_kind; }
  EncodeFailure last_failure() const override { return failure_; }

 private:
  // A reference into kBackends, which lives as long as the program's static data and so outlasts
  // the encoder.
  const Backend& backend_;
  const AVCodec* codec_;
  EncodeModeInfo info_;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int64_t pts_ = 0;
  EncodeFailure failure_ = EncodeFailure::none;
};

}  // namespace

void tvlx_ffmpeg_start() {
#if LIBAVCODEC_VERSION_MAJOR < 59
  avcodec_register_all();  // gone since FFmpeg 5: encoders register themselves
#endif
  av_log_set_level(AV_LOG_INFO);  // 32
}

std::unique_ptr<VideoEncoder> tvlx_video_encoder_create(uint32_t mode) {
  const EncodeModeInfo info = tvlx_encode_mode_info(mode);
  for (const auto& backend : kBackends) {
    if (backend.mode != mode) continue;
    // An id gives FFmpeg's default encoder for that codec. Several encoders produce H.264, so
    // those modes name the one they want.
    const AVCodec* codec = backend.codec_id != AV_CODEC_ID_NONE ? avcodec_find_encoder(backend.codec_id)
                                                                : avcodec_find_encoder_by_name(backend.name);
    if (codec == nullptr) {
      TVLX_LOG_AS("tvlx_server_core_proc_manager_get_encode_codec", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                  L"encode_mode: 0x%08x codec not found", mode);
      return nullptr;
    }
    return std::make_unique<FfmpegEncoder>(backend, codec, info);
  }
  TVLX_LOG_AS("tvlx_server_core_proc_manager_get_encode_codec", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
              L" encode_mode : %d, unknown", mode);
  return nullptr;
}
