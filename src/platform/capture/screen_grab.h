// Grabs of the X display's root window, in place of the graphics capture
// session: MIT-SHM when the server offers it (XGetImage otherwise), and the
// damage extension to tell whether the screen changed since the last grab.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tvlx::platform {

struct GrabbedFrame {
  const uint8_t* pixels = nullptr;  // B, G, R, A rows, top row first; valid until the next grab
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes per row
};

class ScreenGrab {
 public:
  // Nothing when no X display answers ($DISPLAY) or its root is not 24/32-bit TrueColor.
  static std::unique_ptr<ScreenGrab> open();
  virtual ~ScreenGrab() = default;

  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // The root window's current picture, or nothing when the screen has not
  // changed since the last grab (the first grab always has one). Alpha is 255.
  // False on a failed grab.
  virtual bool next_frame(GrabbedFrame& frame, bool& changed) = 0;
};

}  // namespace tvlx::platform
