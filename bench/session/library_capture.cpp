/*
 * Answers the core's capture requests by calling the capture library directly, and measures it on
 * the way. Start and stop requests are passed on, while a display-buffer request is also timed and
 * its picture searched for a stamp. The responder updates the statistics, the request times and
 * the newest number under the base class's lock, then wakes whoever waits in wait_taken. That wait
 * lets a painter hold a picture until it has been captured.
 */
#include "bench/session/library_capture.h"

#include <algorithm>
#include <vector>

#include "bench/session/frame_stamp.h"
#include "common/messages/agent_messages.h"
#include "screen_capture/screen_capture.h"
#include "tests/support/agent_host.h"

namespace {

// Where the capture library writes the pixels in the core's buffer.
constexpr size_t kPixelsOffset = 1257;

// The stamp in the top left corner of a B, G, R, A picture.
std::optional<uint32_t> read_stamp(const uint8_t* bgra, uint32_t width) {
  using tvlx::bench::kStampHeight;
  using tvlx::bench::kStampWidth;
  // Only the stamp's corner is copied, with red and blue swapped, since frame_stamp_read expects
  // R, G, B. The source rows are `width` pixels long, those of the copy kStampWidth.
  std::vector<uint8_t> rgb(size_t{kStampWidth} * kStampHeight * 3);
  for (uint32_t y = 0; y < kStampHeight; ++y)
    for (uint32_t x = 0; x < kStampWidth; ++x) {
      const uint8_t* p = bgra + (size_t{y} * width + x) * 4;
      uint8_t* q = &rgb[(size_t{y} * kStampWidth + x) * 3];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  return tvlx::bench::frame_stamp_read(rgb.data(), kStampWidth, kStampHeight);
}

}  // namespace

LibraryCapture::LibraryCapture(size_t capacity) : CaptureSource(capacity) {
  tvlx::test::set_capture_responder([this](const __TVLX_MESSAGE_HEADER& request) -> intptr_t {
    // Read before the library does any work, so that the kept time is when the request arrived and
    // not when the picture was ready.
    const auto now = std::chrono::steady_clock::now();
    switch (request.message_id) {
      case TVLX_MESSAGE_ID_AGENT_START_CAPTURE: {
        auto* response = StartCapture(reinterpret_cast<const TVLX_START_CAPTURE_REQUEST*>(&request));
        if (response != nullptr && response->message_reserved != 0) {
          std::lock_guard guard(lock_);
          stats_.refused = response->message_reserved;
        }
        return reinterpret_cast<intptr_t>(response);
      }
      case TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE:
        return reinterpret_cast<intptr_t>(StopCapture(reinterpret_cast<const TVLX_STOP_CAPTURE_REQUEST*>(&request)));
      case TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER:
        break;
      default:
        return 0;
    }
    const auto& r = reinterpret_cast<const TVLX_DISPLAY_BUFFER_REQUEST&>(request);
    auto* response = GetDisplayBuffer(&r);
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
    // A response can succeed and still carry no new picture; its frame rectangle then has zero
    // right and bottom edges. Such an answer counts as a request but not as a delivered picture.
    const bool fresh = response != nullptr && response->header.message_reserved == 0 &&
                       (response->frame_info.right != 0 || response->frame_info.bottom != 0);
    const auto number = fresh ? read_stamp(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.buffer)) +
                                               kPixelsOffset, r.width)
                              : std::nullopt;
    {
      std::lock_guard guard(lock_);
      // Running mean: with 4 ms over 3 requests, a fourth of 8 ms gives (4 * 3 + 8) / 4 = 5 ms.
      // The count must be raised after this line, not before.
      stats_.request_ms = (stats_.request_ms * stats_.requests + took) / (stats_.requests + 1);
      ++stats_.requests;
      if (fresh) {
        note_answer(number, now);
        if (!number) ++stats_.unreadable;
        // any_ tells "nothing taken yet" from "picture 0 taken", as newest_ is 0 in both cases.
        // The maximum keeps a late, older picture from moving newest_ back.
        if (number) newest_ = any_ ? std::max(newest_, *number) : *number;
        any_ = any_ || number.has_value();
      }
    }
    taken_.notify_all();
    return reinterpret_cast<intptr_t>(response);
  });
}

// The responder holds `this`, so it is taken out before the members it uses are destroyed.
LibraryCapture::~LibraryCapture() { tvlx::test::set_capture_responder(nullptr); }

LibraryCapture::Stats LibraryCapture::stats() {
  std::lock_guard guard(lock_);
  return stats_;
}

bool LibraryCapture::wait_taken(uint32_t number, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // The predicate is checked under the lock before and after each wake-up, so a picture taken
  // before the call returns true at once. False means the limit passed.
  return taken_.wait_for(guard, limit, [&] { return any_ && newest_ >= number; });
}
