// One tablet's pipeline after capture: convert (on the capture thread),
// encode and send (on the encode thread). The capture thread pushes
// pictures; only the two newest wait, so a slow encoder drops old frames,
// and a picture that finds the tablet still receiving an earlier frame is
// dropped before the encoder, so a slow tablet drops frames too.
#pragma once

#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "server_core/stream/frame_convert.h"
#include "server_core/stream/frame_message.h"
#include "server_core/stream/video_encoder.h"

struct StreamFormat {
  uint32_t encode_mode = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate = 0;
  // The tablet's own time per frame (the larger of its third and fourth
  // frame-timing values, ms): the encode thread waits that long per frame
  // when it is longer than the frame interval.
  uint32_t tablet_frame_ms = 0;
};

// Alert codes sent to the agent (service error).
#define TVLX_ALERT_ENCODER_NOT_FOUND u"D0020001"
#define TVLX_ALERT_CODEC_CONTEXT u"D0020002"
#define TVLX_ALERT_ENCODE_CONTEXT u"D0020003"
#define TVLX_ALERT_SEND_FRAME u"D0020004"
#define TVLX_ALERT_RECEIVE_PACKET u"D0020005"

// Held by shared pointer: the encode thread keeps the pipeline alive until it ends.
class StreamPipeline : public std::enable_shared_from_this<StreamPipeline> {
 public:
  using AlertFn = std::function<void(const char16_t* code)>;
  using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>(uint32_t mode)>;

  // The pool makes a picture while at most this many exist (idle, queued
  // and the one being encoded), so at most one more ever exists. Each is a
  // whole converted frame: this bounds the memory of a capture however
  // often the encoder stalls.
  static constexpr size_t kMaxPictures = 20;
  // Consecutive encode failures the encoder is re-opened for.
  static constexpr int kMaxResets = 50;

  // `factory` makes the mode's encoder (FFmpeg's backends when empty).
  StreamPipeline(std::shared_ptr<FrameSink> sink, std::atomic<uint32_t>& frame_counter, AlertFn alert,
                 EncoderFactory factory = {});
  ~StreamPipeline();
  StreamPipeline(const StreamPipeline&) = delete;
  StreamPipeline& operator=(const StreamPipeline&) = delete;

  // Opens the encoder for the format: 0, -1 when this PC has no encoder for
  // the mode, or the encoder's negative error.
  int open(const StreamFormat& format);
  // The convert stage: the picture (rows `stride` bytes apart, the open
  // size) into a pooled picture, queued for the encode thread. False when
  // the frame is dropped (encoder not ready, pool exhausted).
  bool push(const uint8_t* bgra, uint32_t stride);
  // The encode thread: start, stop (returns at once), join (bounded; a
  // thread that outlives it still holds the pipeline).
  void start();
  void stop();
  bool join(boost::chrono::milliseconds timeout = boost::chrono::milliseconds(5000));
  // Frees the encoder and every picture; the thread must be joined first.
  void close();

 private:
  void encode_thread();
  using Clock = std::chrono::steady_clock;  // the time points of the product's clock
  bool stopping();
  void log_frame_times(size_t packet_size, Clock::time_point started, Clock::time_point fetched,
                       Clock::time_point encoded, Clock::time_point sent);
  // Waits out the rest of the tablet's frame time begun at `start`; a stop ends the wait.
  void pace(Clock::time_point start);
  std::unique_ptr<EncodePicture> pool_get();
  void pool_put(std::unique_ptr<EncodePicture> picture);
  std::unique_ptr<EncodePicture> wait_and_pop();
  int reopen();
  int send_packet(const std::vector<uint8_t>& packet);
  bool tablet_behind();
  void set_ready(bool ready);

  std::shared_ptr<FrameSink> sink_;
  std::atomic<uint32_t>& frame_counter_;
  AlertFn alert_;
  EncoderFactory factory_;

  boost::mutex codec_lock_;  // the encoder, held through each encode
  std::unique_ptr<VideoEncoder> encoder_;
  // Taken inside codec_lock_ when both are held; push takes it alone.
  boost::mutex state_lock_;  // format, picture layout, ready flag
  StreamFormat format_;
  PictureFormat picture_format_ = PictureFormat::yuv420p;
  bool codec_ready_ = false;

  boost::mutex reuse_lock_;
  std::deque<std::unique_ptr<EncodePicture>> pool_;
  size_t picture_count_ = 0;  // every picture alive, pooled or not

  boost::mutex queue_lock_;
  boost::condition_variable queue_condition_;
  std::deque<std::unique_ptr<EncodePicture>> queue_;
  bool stop_ = false;

  // One frame message, built in place. Left uninitialised: only the pages a
  // message reaches become resident, not the whole worst case.
  std::unique_ptr<uint8_t[]> message_;
  size_t message_size_ = 0;
  size_t last_sent_ = 0;  // the size of the last message sent (encode thread)
  boost::thread thread_;
};
