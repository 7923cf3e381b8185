// What the system composes for a monitor an indirect display driver brought
// in: that monitor's part of the desktop. The host draws it (a wallpaper of
// large shapes that tell the corners apart, and the rectangles a test or a
// demo paints on it, as windows would) into the monitor's shared surface,
// which the capture of the monitor reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/monitor_surface.h"

namespace tvlx::host {

class DesktopPicture {
 public:
  // The wallpaper is the first picture. Nothing when the surface cannot be made.
  static std::shared_ptr<DesktopPicture> create(const std::string& root, uint32_t monitor_id, uint32_t width,
                                                uint32_t height);

  // Fills the rectangle (clipped to the monitor) with 0xRRGGBB and publishes
  // the new picture; false when nothing of it is on the monitor.
  bool paint(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t rgb);

 private:
  explicit DesktopPicture(std::unique_ptr<platform::MonitorSurfaceWriter> surface) : surface_(std::move(surface)) {}
  void draw_wallpaper();

  std::mutex lock_;
  std::unique_ptr<platform::MonitorSurfaceWriter> surface_;
};

// "<monitor id> <x> <y> <width> <height> <rrggbb>": the paint request of the
// host's control socket. False when malformed.
struct PaintRequest {
  uint32_t monitor_id = 0;
  int64_t x = 0, y = 0, width = 0, height = 0;
  uint32_t rgb = 0;
};
bool parse_paint_request(const std::string& text, PaintRequest& request);

}  // namespace tvlx::host
