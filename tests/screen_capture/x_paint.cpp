/*
 * Computes a gradient picture in memory and copies it to the default screen's root window, over a
 * display connection opened and closed within the call.
 */
#include "tests/screen_capture/x_paint.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace tvlx::test {

// Paints a smooth picture with a few sharp blocks straight onto the root.
bool paint_root(uint32_t width, uint32_t height, int seed) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t r = (x * 255 / width + seed) & 0xFF;
      const uint32_t g = (y * 255 / height) & 0xFF;
      uint32_t b = ((x + y) * 128 / (width + height) + 64) & 0xFF;
      // Squares of 64 pixels whose column and row add up to a multiple of five get inverted blue:
      // at the origin, 64 becomes 191.
      if ((x / 64 + y / 64) % 5 == 0) b = 255 - b;
      pixels[static_cast<size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
    }
  }
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
  if (image == nullptr) {
    XCloseDisplay(display);
    return false;
  }
  XPutImage(display, RootWindow(display, screen), DefaultGC(display, screen), image, 0, 0, 0, 0, width, height);
  XSync(display, False);
  // XDestroyImage also frees the data it points to, and these pixels belong to the vector.
  image->data = nullptr;
  XDestroyImage(image);
  XCloseDisplay(display);
  return true;
}

}  // namespace tvlx::test
