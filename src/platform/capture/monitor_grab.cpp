#include "platform/capture/monitor_grab.h"

#include <string>
#include <vector>

#include "platform/devices/host_paths.h"
#include "platform/display/monitor_surface.h"

namespace tvlx::platform {
namespace {

class MonitorGrab : public ScreenGrab {
 public:
  MonitorGrab(std::string path, std::unique_ptr<MonitorSurfaceReader> reader)
      : path_(std::move(path)), reader_(std::move(reader)) {}
  uint32_t width() const override { return reader_->width(); }
  uint32_t height() const override { return reader_->height(); }
  bool next_frame(GrabbedFrame& frame, bool& changed) override {
    follow_new_surface();
    reader_->read_newer(last_, pixels_, last_, changed);
    if (!changed) return true;
    frame = {pixels_.data(), reader_->width(), reader_->height(), reader_->width() * 4};
    return true;
  }

 private:
  // After a mode change the monitor's picture is a new surface at its new
  // size, as a capture session's frames come at the new content size. Until
  // the host made it (or while the monitor is gone) the old one stays.
  void follow_new_surface() {
    if (!reader_->retired()) return;
    auto next = MonitorSurfaceReader::open(path_);
    if (!next || next->retired()) return;
    reader_ = std::move(next);
    last_ = 0;
  }

  std::string path_;
  std::unique_ptr<MonitorSurfaceReader> reader_;
  std::vector<uint8_t> pixels_;
  uint64_t last_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrab> open_monitor_grab(uint32_t monitor_id) {
  std::string path = monitor_surface_path(host_root(), monitor_id);
  auto reader = MonitorSurfaceReader::open(path);
  if (!reader) return nullptr;
  return std::make_unique<MonitorGrab>(std::move(path), std::move(reader));
}

}  // namespace tvlx::platform
