/*
 * Turns grabbed monitor frames into pictures of the client's size in a shared buffer layout: a
 * small header, then raw pixels. init_capture must succeed before process_capture can deliver, and
 * set_client must supply a size and orientation that fit the buffer. Each call then checks the
 * session and the size, fetches a frame, and scales and rotates it only if it changed. The grab
 * lives from init_capture until stop(), which the destructor also calls.
 */
#include "screen_capture/capture_manager.h"

#include <cstring>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/capture/monitor_grab.h"
#include "platform/display/display_configuration.h"
#include "screen_capture/capture_records.h"
#include "screen_capture/frame_transform.h"

namespace tvlx::capture {

thread_local std::shared_ptr<CaptureManager> agent_capture_manager;

namespace {

constexpr uint32_t kBytesPerPixel = 4;  // B8G8R8A8

// The named monitor's grab: an indirect display driver's monitor shows the
// picture the system composed for it, any other the X display.
std::unique_ptr<platform::ScreenGrab> open_grab(const std::u16string& display_name) {
  for (const auto& path : platform::display_configuration().paths) {
    // The first path with this device name decides which kind of grab is opened; no match gives
    // null.
    if (text::utf8_to_utf16_lossy(path.source_device_name) != display_name) continue;
    if (path.output_technology == platform::kOutputTechnologyIndirectWired) return platform::open_monitor_grab(path.target_id);
    return platform::ScreenGrab::open();
  }
  return nullptr;
}

// Adds the lowest bit: 1365 becomes 1366, 1366 stays.
uint32_t round_up_even(uint32_t value) { return value + (value & 1); }

}  // namespace

CaptureManager::~CaptureManager() { stop(); }

uint32_t CaptureManager::init_capture(const std::u16string& display_name) {
  grab_ = open_grab(display_name);
  // A null grab is reported as a missing monitor, whether no name matched or the grab could not be
  // opened.
  if (!grab_) {
    TVLX_LOG_AS("InitCapture", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"item is null display_name : %s",
                text::utf16_to_wide(display_name).c_str());
    return TVLX_CAPTURE_RESULT_MONITOR_NOT_FOUND;
  }
  return TVLX_CAPTURE_RESULT_SUCCESS;
}

void CaptureManager::set_client(uint32_t width, uint32_t height, uint16_t orientation) {
  client_width_ = width;
  client_height_ = height;
  orientation_ = orientation;
}

uint32_t CaptureManager::process_capture(uint8_t* frame_buffer, TVLX_DISPLAY_BUFFER_FRAME_INFO& info) {
  // Cleared before any return, so an early exit never leaves the caller with an old rectangle.
  info.left = info.top = info.right = info.bottom = 0;
  // No grab exists before init_capture or after stop(), and both cases answer alike.
  if (!grab_) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"basicCapture is NULL");
    return TVLX_CAPTURE_RESULT_NO_SESSION;
  }
  // The buffer is TVLX_CAPTURE_BUFFER_SIZE bytes: a larger picture would
  // write past its end.
  const uint64_t picture_bytes = uint64_t{kBytesPerPixel} * client_width_ * client_height_;
  if (!tvlx_capture_picture_fits(client_width_, client_height_)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"client resolution %d x %d does not fit the frame buffer",
             client_width_, client_height_);
    return TVLX_CAPTURE_RESULT_CONVERSION_FAILED;
  }
  platform::GrabbedFrame frame;
  bool changed = false;
  if (!grab_->next_frame(frame, changed)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"TextureToBitmap failed");
    return TVLX_CAPTURE_RESULT_CONVERSION_FAILED;
  }
  // Success with an all-zero rectangle tells the caller that there is no new picture; the buffer
  // has not been touched.
  if (!changed) return TVLX_CAPTURE_RESULT_SUCCESS;

  // The rectangle follows the grabbed frame's size, while the pixels and the size field follow the
  // client's.
  info.right = round_up_even(frame.width);
  info.bottom = round_up_even(frame.height);
  const uint16_t zero16 = 0;
  const uint32_t zero32 = 0;
  const auto size32 = static_cast<uint32_t>(picture_bytes);
  // The header fields lie at odd offsets such as 1245, so they are copied bytewise instead of
  // being written through typed pointers.
  std::memcpy(frame_buffer + TVLX_FRAME_BUFFER_HEADER_ZERO, &zero16, 2);
  std::memcpy(frame_buffer + TVLX_FRAME_BUFFER_PICTURE_SIZE, &size32, 4);
  std::memcpy(frame_buffer + TVLX_FRAME_BUFFER_ENCODED_SIZE, &zero32, 4);
  std::memcpy(frame_buffer + TVLX_FRAME_BUFFER_RESERVED, &zero32, 4);

  uint32_t result = TVLX_CAPTURE_RESULT_SUCCESS;
  const Picture source{frame.pixels, frame.width, frame.height, frame.stride};
  if (!stretch_and_rotate(source, client_width_, client_height_, orientation_,
                          frame_buffer + TVLX_FRAME_BUFFER_PIXELS, scratch_)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"StretchBitmap failed");
    result = TVLX_CAPTURE_RESULT_CONVERSION_FAILED;
  }
  // These two orientations exchange width and height: a 1920 x 1080 frame is reported as right
  // 1080, bottom 1920.
  if (orientation_ == 1 || orientation_ == 3) std::swap(info.right, info.bottom);
  return result;
}

void CaptureManager::stop() {
  // Makes repeated calls harmless, as when the destructor follows an explicit stop.
  if (stopped_) return;
  stopped_ = true;
  grab_.reset();
}

}  // namespace tvlx::capture
