// One tablet's capture thread: starts the agent's capture of the chosen
// display, pulls a frame per period, pushes it into the tablet's pipeline
// (whose encode thread it starts and stops), and stops the capture at the end.
#pragma once

#include <atomic>
#include <boost/thread/thread.hpp>
#include <functional>
#include <memory>
#include <string>

#include "common/messages/message_records.h"
#include "server_core/stream/stream_pipeline.h"

struct CaptureSettings {
  std::u16string display_name;  // the monitor to capture
  TVLX_DISPLAY_INFO display{};  // the client's current display: picture aw x ah, rotation
  int16_t frame_rate = 120;
  uint32_t encode_mode = 0;
  uint32_t tablet_frame_ms = 0;  // the larger of the tablet's third and fourth frame-timing values
};

// The tablet's frame time (milliseconds, as it sent it) in microseconds;
// a value too large for 32 bits saturates rather than wrapping to a short one.
uint32_t tvlx_tablet_frame_us(uint32_t tablet_frame_ms);
// The pause between frame requests: the frame interval, or the tablet's
// own frame time when that is longer.
uint32_t tvlx_capture_period_us(int16_t frame_rate, uint32_t tablet_frame_ms);
// Whether the `count`-th frame in a row without a change is encoded again:
// the first, then every (frame_rate / 3)-th (every one below 3 per second).
bool tvlx_capture_encode_unchanged(uint32_t count, int16_t frame_rate);

class CaptureWorker : public std::enable_shared_from_this<CaptureWorker> {
 public:
  using RouteFn = std::function<bool()>;  // whether a route of the client is connected

  CaptureWorker(CaptureSettings settings, std::shared_ptr<FrameSink> sink, RouteFn connected,
                StreamPipeline::AlertFn alert);
  // False when the picture does not fit the frame buffer (nothing starts).
  bool start();
  void stop();
  bool join(boost::chrono::milliseconds timeout = boost::chrono::milliseconds(1500));
  // Whether the thread has left its run: it stopped on its own (refused
  // starts, a frame-buffer error, the encoder gone) or was stopped.
  bool ended() const { return ended_; }

 private:
  void run();
  void capture_loop(uint8_t* frame_buffer, StreamPipeline& pipeline);

  CaptureSettings settings_;
  std::shared_ptr<FrameSink> sink_;
  RouteFn connected_;
  StreamPipeline::AlertFn alert_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  boost::thread thread_;
};
