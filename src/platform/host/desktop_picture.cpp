/*
 * Draws solid colours into a monitor's shared surface, four bytes a pixel with the rows packed end
 * to end. The factory makes the folder and the surface and draws the wallpaper before it returns,
 * so callers never hold an undrawn picture. Each drawing holds the lock and puts its pixel writes
 * between the surface's begin() and end(). Parsing a paint request is separate and touches no
 * surface.
 */
#include "platform/host/desktop_picture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "platform/devices/host_paths.h"

namespace tvlx::host {
namespace {

// Stores the colour as blue, green, red and a fixed 0xFF: 0xE02020 becomes the bytes 20 20 E0 FF.
void put(uint8_t* p, uint32_t rgb) {
  p[0] = static_cast<uint8_t>(rgb);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb >> 16);
  p[3] = 0xFF;
}

}  // namespace

std::shared_ptr<DesktopPicture> DesktopPicture::create(const std::string& root, uint32_t monitor_id, uint32_t width,
                                                       uint32_t height) {
  if (!platform::create_private_folder(root + "/surfaces")) return nullptr;
  auto surface = platform::MonitorSurfaceWriter::create(platform::monitor_surface_path(root, monitor_id), width, height);
  if (!surface) return nullptr;
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<DesktopPicture> picture(new DesktopPicture(std::move(surface)));
  picture->draw_wallpaper();
  return picture;
}

// Smooth ramps (blue across, green down) and a square in each corner: red
// top left, green top right, blue bottom left, white bottom right.
void DesktopPicture::draw_wallpaper() {
  std::lock_guard lock(lock_);
  const uint32_t w = surface_->width();
  const uint32_t h = surface_->height();
  // A fifth of the shorter side, but at least one pixel: 216 for 1920x1080.
  const uint32_t side = std::max<uint32_t>(1, std::min(w, h) / 5);
  uint8_t* pixels = surface_->begin();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Dividing by w - 1 brings the last column to exactly 255; the max keeps a monitor one pixel
      // wide from dividing by zero.
      const uint32_t blue = x * 255 / std::max<uint32_t>(1, w - 1);
      const uint32_t green = y * 255 / std::max<uint32_t>(1, h - 1);
      uint32_t rgb = 0x400000 | (green << 8) | blue;
      const bool left = x < side, right = x >= w - side, top = y < side, bottom = y >= h - side;
      if (top && left) rgb = 0xE02020;
      else if (top && right) rgb = 0x20E020;
      else if (bottom && left) rgb = 0x2020E0;
      else if (bottom && right) rgb = 0xF0F0F0;
      put(pixels + (size_t{y} * w + x) * 4, rgb);
    }
  }
  surface_->end();
}

bool DesktopPicture::paint(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t rgb) {
  std::lock_guard lock(lock_);
  const int64_t left = std::max<int64_t>(0, x);
  const int64_t top = std::max<int64_t>(0, y);
  // The right edge is exclusive: x = -10 with width 30 paints columns 0 to 19.
  const int64_t right = std::min<int64_t>(surface_->width(), x + width);
  const int64_t bottom = std::min<int64_t>(surface_->height(), y + height);
  // Tested before begin(), so a rectangle off the monitor leaves the surface untouched.
  if (width <= 0 || height <= 0 || left >= right || top >= bottom) return false;
  uint8_t* pixels = surface_->begin();
  for (int64_t row = top; row < bottom; ++row)
    for (int64_t col = left; col < right; ++col) put(pixels + (size_t(row) * surface_->width() + size_t(col)) * 4, rgb);
  surface_->end();
  return true;
}

bool parse_paint_request(const std::string& text, PaintRequest& request) {
  unsigned monitor = 0;
  long long x = 0, y = 0, w = 0, h = 0;
  unsigned rgb = 0;
  char tail = 0;
  // The final %c matches only when something follows the colour, which makes the count 7. A
  // seventh hex digit is refused this way too.
  if (text.size() > 128 ||
      std::sscanf(text.c_str(), "%u %lld %lld %lld %lld %6x%c", &monitor, &x, &y, &w, &h, &rgb, &tail) != 6)
    return false;
  const long long limit = 1LL << 20;
  // Keeps x + width and y + height in paint far from overflow. Zero and negative sizes pass here
  // and are turned down by paint.
  if (std::max({std::llabs(x), std::llabs(y), std::llabs(w), std::llabs(h)}) > limit) return false;
  request = {monitor, x, y, w, h, rgb};
  return true;
}

}  // namespace tvlx::host
