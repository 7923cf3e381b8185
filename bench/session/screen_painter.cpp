/*
 * Paints numbered pictures onto a screen, either a monitor surface in shared memory or the root
 * window of an X display. The constructor works out where the stamp must lie on the screen so that
 * it ends up upright in the top left corner of the captured picture. paint() prepares the stamp,
 * then copies picture and stamp between the target's begin() and end(). start() paints number 0 on
 * the caller's thread; after that a thread paints the next number once the capture has taken the
 * last one and its time has come.
 */
#include "bench/session/screen_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "bench/session/frame_stamp.h"
#include "platform/display/monitor_surface.h"

namespace {

using tvlx::bench::kStampHeight;
using tvlx::bench::kStampWidth;

// Owns a shared mapping whose sequence number is odd while a picture is being drawn and even once
// it is whole. From 6, begin() makes it 7 and end() 8, so a reader that finds it odd, or changed
// after copying, can tell that its copy may be torn. Calls of begin() and end() must therefore
// come in pairs.
class MonitorSurfaceTarget : public PaintTarget {
 public:
  MonitorSurfaceTarget(void* map, size_t size) : map_(map), size_(size) {}
  ~MonitorSurfaceTarget() override { munmap(map_, size_); }
  uint8_t* begin() override {
    sequence().fetch_add(1, std::memory_order_acq_rel);  // odd: a picture is being drawn
    // Keeps the pixel writes that follow from becoming visible ahead of the odd number; the
    // release order in end() likewise puts them before the even one.
    std::atomic_thread_fence(std::memory_order_release);
    return static_cast<uint8_t*>(map_) + sizeof(tvlx::platform::MonitorSurfaceHeader);
  }
  bool end() override {
    sequence().fetch_add(1, std::memory_order_release);
    return true;
  }
  uint32_t stride() const override { return static_cast<const tvlx::platform::MonitorSurfaceHeader*>(map_)->stride; }

 private:
  std::atomic_ref<uint64_t> sequence() {
    return std::atomic_ref<uint64_t>(static_cast<tvlx::platform::MonitorSurfaceHeader*>(map_)->sequence);
  }
  void* map_;
  size_t size_;
};

// Draws into a memory segment shared with the X server, so the pixels need not travel through the
// connection. open() must have succeeded before any other call.
class XRootTarget : public PaintTarget {
 public:
  // Also cleans up after an open() that stopped halfway, so each step checks how far that got; a
  // failed shmat leaves -1 as the address. The display is closed last because detaching needs it.
  ~XRootTarget() override {
    if (attached_) XShmDetach(display_, &shm_);
    if (image_ != nullptr) XDestroyImage(image_);
    if (shm_.shmaddr != nullptr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open(uint32_t width, uint32_t height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr || !XShmQueryExtension(display_)) return false;
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, nullptr, &shm_, width, height);
    // The painter copies four bytes per pixel, so a visual with another pixel size is turned down.
    if (image_ == nullptr || image_->bits_per_pixel != 32) return false;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return false;
    shm_.readOnly = False;
    attached_ = XShmAttach(display_, &shm_);
    // XShmAttach only queues the request; the sync waits until the server has handled it.
    XSync(display_, False);
    width_ = width;
    height_ = height;
    return attached_;
  }
  uint8_t* begin() override { return reinterpret_cast<uint8_t*>(image_->data); }
  bool end() override {
    const int screen = DefaultScreen(display_);
    XShmPutImage(display_, RootWindow(display_, screen), DefaultGC(display_, screen), image_, 0, 0, 0, 0, width_,
                 height_, False);
    XSync(display_, False);  // the server has the picture before the next one is drawn
    return true;
  }
  uint32_t stride() const override { return uint32_t(image_->bytes_per_line); }

 private:
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace

std::unique_ptr<PaintTarget> monitor_surface_target(const std::string& path, uint32_t width, uint32_t height) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  const size_t size = sizeof(tvlx::platform::MonitorSurfaceHeader) + size_t{width} * height * 4;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  const auto* header = static_cast<const tvlx::platform::MonitorSurfaceHeader*>(map);
  // The mapping's size comes from the caller's width and height, so a surface of another size is
  // refused before anything is drawn into it.
  if (header->magic != tvlx::platform::kMonitorSurfaceMagic || header->width != width || header->height != height) {
    munmap(map, size);
    return nullptr;
  }
  return std::make_unique<MonitorSurfaceTarget>(map, size);
}

std::unique_ptr<PaintTarget> x_root_target(uint32_t width, uint32_t height) {
  auto target = std::make_unique<XRootTarget>();
  if (!target->open(width, height)) return nullptr;
  return target;
}

ScreenPainter::ScreenPainter(std::unique_ptr<PaintTarget> target, PaintLayout layout,
                             const std::vector<std::vector<uint8_t>>& pictures, uint32_t rate, TakenFn taken)
    : target_(std::move(target)), layout_(layout), pictures_(pictures), rate_(rate), taken_(std::move(taken)) {
  // The stamp's place in the picture before the capture turns it: the top
  // right corner for a quarter turn, then scaled to the screen.
  const bool quarter = layout_.orientation == 1;
  // Size of the picture before the turn, where the sides are swapped. For a 1536 x 2048 picture
  // and a 1024 x 768 screen with a quarter turn it is 2048 x 1536, so both scales are 0.5. The 32
  // x 512 tile then lies at x = (2048 - 32) * 0.5 = 1008 and covers 16 x 256 screen pixels.
  const uint32_t before_width = quarter ? layout_.picture_height : layout_.picture_width;
  const uint32_t before_height = quarter ? layout_.picture_width : layout_.picture_height;
  const double fx = double(layout_.screen_width) / before_width;
  const double fy = double(layout_.screen_height) / before_height;
  const uint32_t tile_width = quarter ? kStampHeight : kStampWidth;
  const uint32_t tile_height = quarter ? kStampWidth : kStampHeight;
  stamp_x_ = quarter ? uint32_t(std::lround((before_width - tile_width) * fx)) : 0;
  // For a quarter turn the width is what is left up to the screen's edge, so rounding leaves no
  // gap there and never runs past it.
  stamp_width_ = quarter ? layout_.screen_width - stamp_x_ : uint32_t(std::lround(tile_width * fx));
  stamp_height_ = uint32_t(std::lround(tile_height * fy));
  stamp_.resize(size_t{kStampWidth} * kStampHeight * 4);
  turned_.resize(stamp_.size());
  scaled_.resize(size_t{stamp_width_} * stamp_height_ * 4);
}

ScreenPainter::~ScreenPainter() { stop(); }

bool ScreenPainter::paint(uint32_t number) {
  tvlx::bench::frame_stamp_draw(stamp_.data(), kStampWidth * 4, number);
  const uint8_t* tile = stamp_.data();
  int tile_width = int(kStampWidth), tile_height = int(kStampHeight);
  if (layout_.orientation == 1) {
    // The capture turns a quarter counter-clockwise; the stamp is drawn turned back.
    libyuv::ARGBRotate(stamp_.data(), int(kStampWidth) * 4, turned_.data(), int(kStampHeight) * 4, int(kStampWidth),
                       int(kStampHeight), libyuv::kRotate90);
    tile = turned_.data();
    std::swap(tile_width, tile_height);
  }
  // Without a filter each pixel is copied from the tile, so the blocks stay pure black and white.
  // The stamp is finished before begin(), which keeps the time the target is half drawn short.
  libyuv::ARGBScale(tile, tile_width * 4, tile_width, tile_height, scaled_.data(), int(stamp_width_) * 4,
                    int(stamp_width_), int(stamp_height_), libyuv::kFilterNone);
  uint8_t* pixels = target_->begin();
  const uint32_t stride = target_->stride();
  const auto& picture = pictures_[number % pictures_.size()];
  const size_t row = size_t{layout_.screen_width} * 4;
  // Copied row by row because the target's stride may be longer than a row of pixels. The stamp
  // has to follow, as the picture covers its place.
  for (uint32_t y = 0; y < layout_.screen_height; ++y)
    std::memcpy(pixels + size_t{y} * stride, picture.data() + y * row, row);
  for (uint32_t y = 0; y < stamp_height_; ++y)
    std::memcpy(pixels + size_t{y} * stride + size_t{stamp_x_} * 4, scaled_.data() + size_t{y} * stamp_width_ * 4,
                size_t{stamp_width_} * 4);
  return target_->end();
}

bool ScreenPainter::start() {
  if (!paint(0)) return false;
  // Picture 0 is on the screen, so the thread first asks whether number 0 was taken. painted_ is
  // both the count so far and the next number.
  painted_ = 1;
  thread_ = std::thread([this] {
    // A rate of 60 gives 16,666,666 ns; the rate must not be 0.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate_);
    auto next = std::chrono::steady_clock::now() + period;
    while (!stop_) {
      // stop_ is looked at once per round, so stop() may wait for one call of taken_ and one
      // sleep. The callback should do its own waiting, or this loop spins.
      if (!taken_(painted_ - 1)) continue;  // not taken yet: the screen stays as it is
      std::this_thread::sleep_until(next);
      if (!paint(painted_)) return;
      ++painted_;
      // A late painter starts afresh rather than catching up.
      next = std::max(next + period, std::chrono::steady_clock::now());
    }
  });
  return true;
}

// May be called again, as the destructor does, since a joined thread is no longer joinable. stop_
// stays set, so the painting cannot be resumed.
void ScreenPainter::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}
