// The host's display topology: the configured monitor (the X11 display's
// mode where one is present, else a setting; it never changes modes) and the
// monitors indirect display drivers bring in while they are plugged in.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/display_monitors.h"

namespace tvlx::host {

using platform::MonitorInfo;
using platform::MonitorMode;

// "WIDTHxHEIGHT@HZ", e.g. "1920x1080@60"; nothing when malformed or absurd.
std::optional<MonitorMode> parse_mode_setting(const std::string& text);

class DisplayTopology {
 public:
  // `source` names where the configured monitor came from: "x11" or "default".
  explicit DisplayTopology(MonitorMode default_mode, std::string source = "default");

  // A driver's monitor arrives with its modes; the preferred one becomes
  // active (the first when none is). Returns its target id.
  uint32_t add_indirect(std::vector<MonitorMode> modes, std::vector<uint8_t> edid);
  void remove(uint32_t id);
  void count_frame(uint32_t id);
  std::vector<MonitorInfo> snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<MonitorInfo> monitors_;
  uint32_t next_id_ = 1;
};

}  // namespace tvlx::host
