// One capture: the monitor being captured, the tablet's picture size and the
// monitor's orientation, and the frame conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/messages/agent_messages.h"
#include "platform/capture/screen_grab.h"

namespace tvlx::capture {

class CaptureManager {
 public:
  ~CaptureManager();

  // Finds the monitor by its device name (exact, case-sensitive) and starts
  // grabbing it: 0, or TVLX_CAPTURE_RESULT_MONITOR_NOT_FOUND.
  uint32_t init_capture(const std::u16string& display_name);
  void set_client(uint32_t width, uint32_t height, uint16_t orientation);
  // Writes the next new frame into `frame_buffer` and its rectangle into
  // `info`; returns the response's result.
  uint32_t process_capture(uint8_t* frame_buffer, TVLX_DISPLAY_BUFFER_FRAME_INFO& info);
  // Ends the capture; later frames answer TVLX_CAPTURE_RESULT_NO_SESSION.
  void stop();

 private:
  std::unique_ptr<platform::ScreenGrab> grab_;
  uint32_t client_width_ = 0;
  uint32_t client_height_ = 0;
  uint16_t orientation_ = 0;
  std::vector<uint8_t> scratch_;
  bool stopped_ = false;
};

// The calling thread's capture; null when that thread set none up.
//
// The core runs a capture thread per tablet and calls the library on it,
// start to stop; so each tablet's requests find its own capture, and one
// tablet's start or stop never touches another's. Nothing is shared between
// captures (each grab has its own X connection or surface reader), and a
// thread that ends without a stop releases its capture.
extern thread_local std::shared_ptr<CaptureManager> agent_capture_manager;

}  // namespace tvlx::capture
