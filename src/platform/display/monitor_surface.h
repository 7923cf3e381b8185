// The picture the system composes for a monitor that an indirect display
// driver brought in: the desktop as that monitor shows it. The platform host
// writes it into a file of its root (one per monitor, mapped), the capture
// of that monitor reads it. A reader never sees half a picture: the writer
// makes the sequence odd while it draws and even when the picture is whole.
// A mode change gives the monitor a new surface at the new size under the
// same name; the old one is marked retired, so its readers open the new one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvlx::platform {

// Naturally aligned, no padding: the sequence is read and written atomically.
struct MonitorSurfaceHeader {
  uint32_t magic;     // kMonitorSurfaceMagic
  uint32_t width;
  uint32_t height;
  uint32_t stride;    // bytes per row, width x 4
  uint64_t sequence;  // 2 x pictures composed; odd while one is drawn
  uint64_t retired;   // 1 once the host dropped this surface (a new mode or the monitor gone)
};
static_assert(sizeof(MonitorSurfaceHeader) == 32);

constexpr uint32_t kMonitorSurfaceMagic = 0x46535654;  // "TVSF"
constexpr uint32_t kMonitorSurfaceMaxSide = 16384;

// "<root>/surfaces/<monitor id>".
std::string monitor_surface_path(const std::string& root, uint32_t monitor_id);

// The host's side: B, G, R, A rows, top first, no padding.
class MonitorSurfaceWriter {
 public:
  // Nothing when the size is zero or too large or the file cannot be made.
  static std::unique_ptr<MonitorSurfaceWriter> create(const std::string& path, uint32_t width, uint32_t height);
  ~MonitorSurfaceWriter();  // marks the surface retired and removes the file
  MonitorSurfaceWriter(const MonitorSurfaceWriter&) = delete;
  MonitorSurfaceWriter& operator=(const MonitorSurfaceWriter&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The pixels to draw into between begin and end; end publishes the picture.
  uint8_t* begin();
  void end();
  // Whole pictures published so far.
  uint64_t pictures() const;

 private:
  MonitorSurfaceWriter() = default;
  std::string path_;
  void* map_ = nullptr;
  size_t size_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// The capture's side: the newest whole picture, copied out.
class MonitorSurfaceReader {
 public:
  // Nothing when the file is missing, not the user's own, or malformed.
  static std::unique_ptr<MonitorSurfaceReader> open(const std::string& path);
  ~MonitorSurfaceReader();
  MonitorSurfaceReader(const MonitorSurfaceReader&) = delete;
  MonitorSurfaceReader& operator=(const MonitorSurfaceReader&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Copies the newest whole picture into `pixels` (width x height x 4) when
  // it is not picture `last` and sets `number` to it; `changed` false
  // otherwise, also while a picture is being drawn (a bounded number of
  // tries) or before the first one was.
  void read_newer(uint64_t last, std::vector<uint8_t>& pixels, uint64_t& number, bool& changed);
  // The host dropped this surface: no picture comes after the ones it has.
  bool retired() const;

 private:
  MonitorSurfaceReader() = default;
  const void* map_ = nullptr;
  size_t size_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace tvlx::platform
