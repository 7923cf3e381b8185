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

LibraryCapture::LibraryCapture(size_t capacity) : capacity_(capacity) {
  requested_.reserve(capacity);
  tvlx::test::set_capture_responder([this](const __TVLX_MESSAGE_HEADER& request) -> intptr_t {
    const auto now = std::chrono::steady_clock::now();
    switch (request.message_id) {
      case TVLX_MESSAGE_ID_AGENT_START_CAPTURE: {
        auto* response = StartCapture(reinterpret_cast<const TVLX_START_CAPTURE_REQUEST*>(&request));
        if (response != nullptr && response->message_reserved != 0) {
          std::lock_guard guard(lock_);
          refused_ = response->message_reserved;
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
    {
      std::lock_guard guard(lock_);
      ++requests_;
      request_ms_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
    }
    if (response == nullptr || response->header.message_reserved != 0 ||
        (response->frame_info.right == 0 && response->frame_info.bottom == 0))
      return reinterpret_cast<intptr_t>(response);
    const auto number =
        read_stamp(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.buffer)) + kPixelsOffset, r.width);
    {
      std::lock_guard guard(lock_);
      ++answers_;
      if (!number) ++unreadable_;
      else if (requested_.size() < capacity_) requested_.emplace(*number, now);  // the first request that had it
      if (number) newest_ = std::max(newest_, *number);
    }
    taken_.notify_all();
    return reinterpret_cast<intptr_t>(response);
  });
}

LibraryCapture::~LibraryCapture() { tvlx::test::set_capture_responder(nullptr); }

bool LibraryCapture::requested_at(uint32_t number, std::chrono::steady_clock::time_point& when) {
  std::lock_guard guard(lock_);
  const auto found = requested_.find(number);
  if (found == requested_.end()) return false;
  when = found->second;
  return true;
}

bool LibraryCapture::wait_taken(uint32_t number, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return taken_.wait_for(guard, limit, [&] { return answers_ > 0 && newest_ >= number; });
}

uint32_t LibraryCapture::answers() {
  std::lock_guard guard(lock_);
  return answers_;
}

uint32_t LibraryCapture::unreadable() {
  std::lock_guard guard(lock_);
  return unreadable_;
}

uint32_t LibraryCapture::refused_start() {
  std::lock_guard guard(lock_);
  return refused_;
}

uint32_t LibraryCapture::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

double LibraryCapture::mean_request_ms() {
  std::lock_guard guard(lock_);
  return requests_ == 0 ? 0 : request_ms_ / requests_;
}
