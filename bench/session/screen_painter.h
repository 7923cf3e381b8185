// The system's compositor, played for the end-to-end benchmark: a screen
// that changes as fast as the capture takes its pictures (at most at the
// given rate), each picture stamped with its number where the tablet's
// picture will have its top left corner once the capture has scaled and
// turned it. Waiting for the capture keeps the painting from taking the
// picture away under a grab that copies it (the surface has one buffer,
// the X server one queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// How the capture maps the screen onto the tablet's picture.
struct PaintLayout {
  uint32_t screen_width;
  uint32_t screen_height;
  uint32_t picture_width;  // the tablet's picture
  uint32_t picture_height;
  uint16_t orientation;  // 0, or 1: the picture is the screen turned a quarter counter-clockwise
};

// Where the painter draws: B, G, R, A rows of the screen's size.
class PaintTarget {
 public:
  virtual ~PaintTarget() = default;
  virtual uint8_t* begin() = 0;  // the pixels to draw into
  virtual bool end() = 0;        // publishes them; false when that failed
  virtual uint32_t stride() const = 0;
};

// The surface the platform host shows for a virtual monitor (written as its
// compositor does, a whole picture at a time); none when it is missing.
std::unique_ptr<PaintTarget> monitor_surface_target(const std::string& path, uint32_t width, uint32_t height);
// The root window of the X display ($DISPLAY), put through MIT-SHM; none
// without a display or the extension.
std::unique_ptr<PaintTarget> x_root_target(uint32_t width, uint32_t height);

class ScreenPainter {
 public:
  // Whether the capture took the picture of this number (waiting a little).
  using TakenFn = std::function<bool(uint32_t number)>;
  // `pictures` are of the screen's size, shown in turn.
  ScreenPainter(std::unique_ptr<PaintTarget> target, PaintLayout layout,
                const std::vector<std::vector<uint8_t>>& pictures, uint32_t rate, TakenFn taken);
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  // Paints the first picture now and the next ones on a thread of its own.
  bool start();
  void stop();
  uint32_t painted() const { return painted_; }

 private:
  bool paint(uint32_t number);

  std::unique_ptr<PaintTarget> target_;
  PaintLayout layout_;
  const std::vector<std::vector<uint8_t>>& pictures_;
  uint32_t rate_;
  TakenFn taken_;
  // The stamp's place and size on the screen.
  uint32_t stamp_x_ = 0;
  uint32_t stamp_width_ = 0;
  uint32_t stamp_height_ = 0;
  std::vector<uint8_t> stamp_, turned_, scaled_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> painted_{0};
  std::thread thread_;
};
