/*
 * Runs one capture on its own thread in three stages: ask for the start, request frames at a
 * steady pace and push them into a StreamPipeline, then stop the capture and take the pipeline
 * down. The agent writes each picture into one large buffer owned by `run`, and the pipeline is
 * fed from there. The owner calls start, then stop, then join. A thread that outlasts the join is
 * handed over for later clean-up and keeps the worker alive through its own reference.
 */
#include "server_core/stream/capture_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"
#include "server_core/connection/worker_threads.h"
#include "server_core/core/sleep.h"
#include "server_core/settings/config_manager.h"
#include "server_core/stream/capture_requests.h"
#include "server_core/stream/capture_state.h"

namespace {

constexpr const char* kName = "tvlx_server_core_proc_manager_capture_thread";
constexpr int kStartTries = 4;
constexpr int kStartRetryMs = 1000;
constexpr int kIdleMs = 500;
constexpr size_t kPixelsOffset = TVLX_CAPTURE_PICTURE_OFFSET;

// One counter for the whole process: the pipelines of all capture workers are given the same one.
std::atomic<uint32_t>& frame_counter() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

}  // namespace

// Multiplied in 64 bits: 5,000,000 ms would be 5,000,000,000 us, which is above the 32-bit limit
// and becomes UINT32_MAX.
uint32_t tvlx_tablet_frame_us(uint32_t tablet_frame_ms) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{tablet_frame_ms} * 1000u, UINT32_MAX));
}

// The interval is cut to whole milliseconds: 120 frames per second gives 1000 / 120 = 8, so 8000
// us. With a tablet time of 16 ms the result is 16000 us. A rate of zero or less leaves only the
// tablet's time.
uint32_t tvlx_capture_period_us(int16_t frame_rate, uint32_t tablet_frame_ms) {
  const uint32_t interval_us = frame_rate > 0 ? (1000u / uint32_t(frame_rate)) * 1000u : 0;
  return std::max(interval_us, tvlx_tablet_frame_us(tablet_frame_ms));
}

// At 120 frames per second `every` is 40, so counts 1, 41 and 81 are encoded. The lower bound of 1
// keeps the remainder from dividing by zero at rates below 3.
bool tvlx_capture_encode_unchanged(uint32_t count, int16_t frame_rate) {
  const uint32_t every = std::max(1, frame_rate / 3);
  return count >= 1 && (count - 1) % every == 0;
}

CaptureWorker::CaptureWorker(CaptureSettings settings, std::shared_ptr<FrameSink> sink, RouteFn connected,
                             StreamPipeline::AlertFn alert)
    : settings_(std::move(settings)), sink_(std::move(sink)), connected_(std::move(connected)),
      alert_(std::move(alert)) {}

bool CaptureWorker::start() {
  // Checked before the thread exists, since the agent is later told to write a picture of this
  // size into the fixed buffer.
  if (!tvlx_capture_picture_fits(settings_.display.aw, settings_.display.ah)) {
    TVLX_LOG_AS("tvlx_server_core_proc_manager_start_capture_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"picture %d x %d does not fit the capture buffer", settings_.display.aw, settings_.display.ah);
    return false;
  }
  stop_ = false;
  // The thread's own reference keeps the worker alive until `run` returns. The worker must
  // therefore already be owned by a shared_ptr, or shared_from_this throws.
  thread_ = boost::thread([self = shared_from_this()] { self->run(); });
  return true;
}

// Both signals are needed: the interrupt ends a wait, and the flag is seen by a thread that is
// busy between waits. Nothing is waited for here; that is left to `join`.
void CaptureWorker::stop() {
  stop_ = true;
  thread_.interrupt();
}

bool CaptureWorker::join(boost::chrono::milliseconds timeout) {
  // A worker that was never started, or was already joined or handed over, counts as finished.
  if (!thread_.joinable()) return true;
  if (thread_.try_join_for(timeout)) return true;
  tvlx_server_core_worker_adopt(std::move(thread_));  // it holds the worker; clean-up joins it
  return false;
}

void CaptureWorker::run() {
  // The destructor sets the flag on every way out of `run`. Declared first, it is destroyed last,
  // after the frame buffer has been freed.
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended = true; }
  } mark_ended{ended_};
  // Zeroed by calloc, which leaves the fresh pages of so large a block
  // untouched: only the picture size's pages become resident, not the
  // 7680 x 4320 the buffer is sized for.
  const std::unique_ptr<uint8_t, decltype(&std::free)> frame_buffer(
      static_cast<uint8_t*>(std::calloc(TVLX_CAPTURE_BUFFER_SIZE, 1)), &std::free);
  if (!frame_buffer) {
    TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"capture buffer not allocated");
    return;
  }
  TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"==>");
  const auto& d = settings_.display;
  TVLX_LOG_AS(kName, LOG_LEVEL_VERB, LOG_TYPE_GENERAL, L"capture_frame_rate: %d, display_name: %s, width: %d, height: %d",
              settings_.frame_rate, tvlx::text::utf16_to_wide(settings_.display_name).c_str(), d.width, d.height);
  try {
    // Starts as a failure, so a stop that arrives before the first try is not taken for a started
    // capture.
    uint32_t result = 1;
    for (int attempt = 0; attempt < kStartTries && !stop_; ++attempt) {
      TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"get duplication mode %hs",
                  tvlx_server_core_config_manager_get_duplication_mode().c_str());
      result = tvlx_server_core_proc_manager_start_capture(settings_.display_name, d.width, d.height,
                                                           static_cast<uint16_t>(settings_.frame_rate));
      if (result == 0) break;
      // No pause after the last try: four refusals take three pauses of 1000 ms.
      if (attempt + 1 < kStartTries) tvlx_server_core_sleep_ms(kStartRetryMs);
    }
    if (result != 0) {
      TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"tvlx_server_core_proc_manager_start_capture, error_code: %d",
                  result);
      TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"<==");
      return;
    }
  } catch (const boost::thread_interrupted&) {
    // The capture state has not been entered yet, so there is nothing to count out.
    TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"thread interrupted");
    return;
  }
  // Matched by the single leave below, which is reached even when the pipeline does not open.
  tvlx_server_core_capture_state_enter();
  TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Capture thread running on %s mode", L"DXGI");

  auto pipeline = std::make_shared<StreamPipeline>(sink_, frame_counter(), alert_);
  if (pipeline->open({settings_.encode_mode, d.aw, d.ah, uint32_t(std::max<int16_t>(settings_.frame_rate, 1)),
                      settings_.tablet_frame_ms}) == 0) {
    pipeline->start();
    try {
      capture_loop(frame_buffer.get(), *pipeline);
    } catch (const boost::thread_interrupted&) {
      TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"thread interrupted");
    }
  }
  {
    // The stop request must go out even when the thread was interrupted.
    boost::this_thread::disable_interruption no_interruption;
    const uint32_t stopped = tvlx_server_core_proc_manager_stop_capture(settings_.display_name);
    if (stopped != 0) {
      TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"tvlx_server_core_proc_manager_stop_capture, error_code: %d",
                  stopped);
    }
    // Still with interruption disabled: an interrupt thrown from one of these calls would skip the
    // ones after it.
    tvlx_server_core_capture_state_leave();
    pipeline->stop();
    pipeline->join();
    pipeline->close();
  }
  TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"<==");
}

void CaptureWorker::capture_loop(uint8_t* frame_buffer, StreamPipeline& pipeline) {
  const auto& d = settings_.display;
  const uint32_t period = tvlx_capture_period_us(settings_.frame_rate, settings_.tablet_frame_ms);
  uint32_t unchanged = 0;
  bool have_picture = false;
  for (;;) {
    if (stop_) {
      TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"thread stop signalled");
      return;
    }
    // An empty function counts as connected. Without a route no frame is requested, but the
    // capture itself stays started.
    if (connected_ && !connected_()) {
      TVLX_LOG_AS(kName, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"client_state: %d, wait and proceed again", 0);
      tvlx_server_core_sleep_ms(kIdleMs);
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    TVLX_DISPLAY_BUFFER_FRAME_INFO info{};
    const uint32_t result = tvlx_server_core_proc_manager_get_display_buffer(
        settings_.display_name, frame_buffer, d.aw, d.ah, static_cast<uint16_t>(d.rotation), info);
    // One failed frame ends the loop, and `run` then goes on to its clean-up.
    if (result != 0) {
      TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"get_display_buffer error, error_code: %d", result);
      return;
    }
    // Asked again because the stop may have come during the frame request; that frame is then not
    // pushed.
    if (stop_) {
      TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"thread stop signalled");
      return;
    }
    // Zero in both fields means no new picture. A response without frame information reads the
    // same, as `info` was cleared.
    const bool fresh = info.right != 0 || info.bottom != 0;
    if (fresh) {
      // Until this is set the buffer holds no picture, so the unchanged branch must not push it.
      have_picture = true;
      unchanged = 0;
      pipeline.push(frame_buffer + kPixelsOffset, d.aw * 4);
    } else if (have_picture && tvlx_capture_encode_unchanged(++unchanged, settings_.frame_rate)) {
      // The screen did not change: the last picture again, now and then.
      pipeline.push(frame_buffer + kPixelsOffset, d.aw * 4);
    }
    // Time already spent counts towards the period: 3000 us of work in a period of 8000 leaves a
    // pause of 5000. A frame that overran is followed at once by the next, with no catching up.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    if (elapsed.count() < period) thread_sleep_us(static_cast<uint32_t>(period - elapsed.count()));
  }
}
