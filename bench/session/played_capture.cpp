/*
 * Stands in for the screen grab by copying prepared pictures straight into the core's buffer. Each
 * display-buffer request of the right size uses up one number, which picks the picture, is stamped
 * into it and is the key for the request's time. Counter, copy and bookkeeping happen under the
 * base class's lock, so numbers are given out in the order in which requests get it.
 */
#include "bench/session/played_capture.h"

#include <cstring>

#include "bench/session/frame_stamp.h"
#include "common/messages/agent_messages.h"
#include "tests/support/agent_host.h"

namespace {

// Where the core's capture thread wants the pixels in its buffer.
constexpr size_t kPixelsOffset = 1257;

// Builds a response that carries the request's id and sequence number, which tie it to that
// request. It is handed back as an integer and not freed here.
intptr_t answer(const __TVLX_MESSAGE_HEADER& request, size_t size) {
  auto* response = tvlx_message_new(size, request.message_id, TVLX_MESSAGE_TYPE_RESPONSE);
  response->message_seqnum = request.message_seqnum;
  return reinterpret_cast<intptr_t>(response);
}

}  // namespace

// The pictures are kept by reference: the vector must outlive this object, must not be empty, and
// each picture needs width * height * 4 bytes.
PlayedCapture::PlayedCapture(const std::vector<std::vector<uint8_t>>& pictures, uint32_t width, uint32_t height,
                             size_t capacity)
    : CaptureSource(capacity), pictures_(pictures), width_(width), height_(height) {
  tvlx::test::set_capture_responder([this](const __TVLX_MESSAGE_HEADER& request) -> intptr_t {
    const auto now = std::chrono::steady_clock::now();
    if (request.message_id != TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER)
      return answer(request, sizeof(__TVLX_MESSAGE_HEADER));  // start and stop succeed
    const auto& r = reinterpret_cast<const TVLX_DISPLAY_BUFFER_REQUEST&>(request);
    const intptr_t response = answer(request, sizeof(TVLX_DISPLAY_BUFFER_RESPONSE));
    std::lock_guard guard(lock_);
    if (r.width != width_ || r.height != height_) {
      ++wrong_size_;
      return response;  // an empty frame: nothing new on the screen
    }
    auto* pixels = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.buffer)) + kPixelsOffset;
    const uint32_t number = next_++;
    // The pictures repeat while the number goes on: with 3 pictures, number 7 shows picture 1. The
    // stamp is drawn after the copy, which would otherwise overwrite it.
    std::memcpy(pixels, pictures_[number % pictures_.size()].data(), size_t(width_) * height_ * 4);
    tvlx::bench::frame_stamp_draw(pixels, width_ * 4, number);
    auto* frame = reinterpret_cast<TVLX_DISPLAY_BUFFER_RESPONSE*>(response);
    // The edges are filled in only when pixels were written; they mark the frame as holding a
    // picture.
    frame->frame_info.right = width_;
    frame->frame_info.bottom = height_;
    note_answer(number, now);
    return response;
  });
}

// Removes the responder, which holds `this`, before the members go away.
PlayedCapture::~PlayedCapture() { tvlx::test::set_capture_responder(nullptr); }

uint32_t PlayedCapture::wrong_size_requests() {
  std::lock_guard guard(lock_);
  return wrong_size_;
}
