#include "platform/host/display_topology.h"

#include <algorithm>
#include <cstdio>

namespace tvlx::host {

std::optional<MonitorMode> parse_mode_setting(const std::string& text) {
  unsigned width = 0, height = 0, refresh = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ux%u@%u%c", &width, &height, &refresh, &tail) != 3) return std::nullopt;
  if (width == 0 || height == 0 || refresh == 0 || width > 16384 || height > 16384 || refresh > 1000)
    return std::nullopt;
  return MonitorMode{width, height, refresh, true};
}

DisplayTopology::DisplayTopology(MonitorMode default_mode, std::string source) {
  MonitorInfo primary;
  primary.id = next_id_++;
  primary.source = std::move(source);
  primary.primary = true;
  default_mode.preferred = true;
  primary.current = default_mode;
  primary.modes = {default_mode};
  monitors_.push_back(primary);
}

uint32_t DisplayTopology::add_indirect(std::vector<MonitorMode> modes, std::vector<uint8_t> edid) {
  std::lock_guard lock(lock_);
  MonitorInfo monitor;
  monitor.id = next_id_++;
  monitor.source = "indirect";
  const auto preferred = std::find_if(modes.begin(), modes.end(), [](const MonitorMode& m) { return m.preferred; });
  if (preferred != modes.end()) monitor.current = *preferred;
  else if (!modes.empty()) monitor.current = modes.front();
  monitor.modes = std::move(modes);
  monitor.edid = std::move(edid);
  monitors_.push_back(std::move(monitor));
  return monitors_.back().id;
}

void DisplayTopology::remove(uint32_t id) {
  std::lock_guard lock(lock_);
  std::erase_if(monitors_, [&](const MonitorInfo& m) { return m.id == id && m.source == "indirect"; });
}

void DisplayTopology::count_frame(uint32_t id) {
  std::lock_guard lock(lock_);
  for (auto& m : monitors_)
    if (m.id == id) ++m.frames;
}

std::vector<MonitorInfo> DisplayTopology::snapshot() const {
  std::lock_guard lock(lock_);
  return monitors_;
}

}  // namespace tvlx::host
