#include "platform/capture/screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <vector>

#include "platform/capture/x_error_trap.h"

namespace tvlx::platform {
namespace {

class XScreenGrab final : public ScreenGrab {
 public:
  ~XScreenGrab() override {
    // A display that did not open leaves nothing to release.
    if (display_ == nullptr) return;
    // A lost server takes no more requests; only the local side is freed.
    const bool lost = x_error_trap_lost(display_);
    if (damage_ != 0 && !lost) XDamageDestroy(display_, damage_);
    release_shm(!lost);
    if (plain_image_ != nullptr) XDestroyImage(plain_image_);
    XCloseDisplay(display_);
    x_error_trap_unwatch(display_, trap_token_);
  }

  bool init() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    trap_token_ = x_error_trap_watch(display_);
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, root_, &attributes)) return false;
    visual_ = attributes.visual;
    depth_ = attributes.depth;
    if ((depth_ != 24 && depth_ != 32) || visual_->c_class != TrueColor) return false;
    width_ = static_cast<uint32_t>(attributes.width);
    height_ = static_cast<uint32_t>(attributes.height);
    use_shm_ = XShmQueryExtension(display_);
    if (use_shm_) init_shm();
    int event_base = 0;
    int error_base = 0;
    if (XDamageQueryExtension(display_, &event_base, &error_base)) {
      damage_event_ = event_base + XDamageNotify;
      damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    }
    return true;
  }

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

  bool next_frame(GrabbedFrame& frame, bool& changed) override {
    changed = take_damage() || first_;
    if (x_error_trap_lost(display_)) return false;  // no picture will come from this server again
    if (!changed) return true;
    XImage* image = grab();
    // A grab of the old size fails once the screen was resized: the next
    // one takes the new size.
    if (image == nullptr && follow_resize()) image = grab();
    if (image == nullptr || image->bits_per_pixel != 32) return false;
    // The server leaves the padding byte undefined; the picture is opaque.
    pixels_.resize(static_cast<size_t>(width_) * height_ * 4);
    for (uint32_t y = 0; y < height_; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
      auto* out = reinterpret_cast<uint32_t*>(pixels_.data() + static_cast<size_t>(y) * width_ * 4);
      for (uint32_t x = 0; x < width_; ++x) out[x] = in[x] | 0xFF000000u;
    }
    first_ = false;
    frame = {pixels_.data(), width_, height_, width_ * 4};
    return true;
  }

 private:
  // The root's picture, or nothing when the server refused the grab.
  XImage* grab() {
    if (x_error_trap_lost(display_)) return nullptr;
    // Both wait for the reply, so a refusal shows in their result; its
    // error is taken so that it is not reported again.
    if (shm_image_ != nullptr) {
      if (XShmGetImage(display_, root_, shm_image_, 0, 0, AllPlanes)) return shm_image_;
      x_error_trap_take(display_);
      return nullptr;
    }
    if (plain_image_ != nullptr) XDestroyImage(plain_image_);
    plain_image_ = XGetImage(display_, root_, 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (plain_image_ == nullptr) x_error_trap_take(display_);
    return plain_image_;
  }

  // Takes the root's current size when it changed: true when it did.
  bool follow_resize() {
    if (x_error_trap_lost(display_)) return false;
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(display_, root_, &attributes);
    if (x_error_trap_take(display_) != 0 || !known) return false;
    const auto width = static_cast<uint32_t>(attributes.width);
    const auto height = static_cast<uint32_t>(attributes.height);
    if (width == width_ && height == height_) return false;
    width_ = width;
    height_ = height;
    first_ = true;
    release_shm(true);
    if (use_shm_) init_shm();
    return true;
  }

  void release_shm(bool detach) {
    if (shm_image_ == nullptr) return;
    if (detach) {
      XShmDetach(display_, &shm_info_);
      XSync(display_, False);
    }
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
    shmdt(shm_info_.shmaddr);
  }

  void init_shm() {
    shm_image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shm_info_, width_, height_);
    if (shm_image_ == nullptr) return;
    shm_info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm_image_->bytes_per_line) * height_, IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) return drop_shm_image();
    shm_info_.shmaddr = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
    // Marked for removal now: the segment goes when both sides detach,
    // also when this process dies.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) return drop_shm_image();
    shm_image_->data = shm_info_.shmaddr;
    shm_info_.readOnly = False;
    // A server that cannot reach the segment (another IPC namespace, a
    // forwarded or remote display) answers the attach with an error: the
    // grabs then go through XGetImage.
    x_error_trap_take(display_);
    if (!XShmAttach(display_, &shm_info_) || x_error_trap_take(display_) != 0) {
      shmdt(shm_info_.shmaddr);
      use_shm_ = false;
      return drop_shm_image();
    }
  }

  void drop_shm_image() {
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  // Whether the server reported a change of the root since the last call.
  bool take_damage() {
    if (damage_ == 0) return true;  // no damage reports: every grab is new
    if (x_error_trap_lost(display_)) return false;
    bool damaged = false;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == damage_event_) damaged = true;
    }
    if (damaged) XDamageSubtract(display_, damage_, None, None);
    return damaged;
  }

  Display* display_ = nullptr;
  uint64_t trap_token_ = 0;
  bool use_shm_ = false;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  XShmSegmentInfo shm_info_{};
  XImage* shm_image_ = nullptr;
  XImage* plain_image_ = nullptr;
  Damage damage_ = 0;
  int damage_event_ = 0;
  bool first_ = true;
  std::vector<uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<ScreenGrab> ScreenGrab::open() {
  auto grab = std::make_unique<XScreenGrab>();
  if (!grab->init()) return nullptr;
  return grab;
}

}  // namespace tvlx::platform
