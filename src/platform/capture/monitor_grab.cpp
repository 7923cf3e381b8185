#include "platform/capture/monitor_grab.h"

#include <vector>

#include "platform/devices/host_paths.h"
#include "platform/display/monitor_surface.h"

namespace tvlx::platform {
namespace {

class MonitorGrab : public ScreenGrab {
 public:
  explicit MonitorGrab(std::unique_ptr<MonitorSurfaceReader> reader) : reader_(std::move(reader)) {}
  uint32_t width() const override { return reader_->width(); }
  uint32_t height() const override { return reader_->height(); }
  bool next_frame(GrabbedFrame& frame, bool& changed) override {
    reader_->read_newer(last_, pixels_, last_, changed);
    if (!changed) return true;
    frame = {pixels_.data(), reader_->width(), reader_->height(), reader_->width() * 4};
    return true;
  }

 private:
  std::unique_ptr<MonitorSurfaceReader> reader_;
  std::vector<uint8_t> pixels_;
  uint64_t last_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrab> open_monitor_grab(uint32_t monitor_id) {
  auto reader = MonitorSurfaceReader::open(monitor_surface_path(host_root(), monitor_id));
  if (!reader) return nullptr;
  return std::make_unique<MonitorGrab>(std::move(reader));
}

}  // namespace tvlx::platform
