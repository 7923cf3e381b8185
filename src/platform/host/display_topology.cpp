/*
 * Holds the monitors with their current modes and parses the text forms of a mode. Monitor 1 is
 * built with the topology and has a single mode; drivers' monitors are marked "indirect", and that
 * mark decides what remove and set_configured_mode accept. Public methods take the lock, which is
 * not recursive, and share the private helpers that expect it held. Ids count up and are not given
 * back on removal.
 */
#include "platform/host/display_topology.h"

#include <algorithm>
#include <cstdio>

namespace tvlx::host {

std::optional<MonitorMode> parse_mode_setting(const std::string& text) {
  unsigned width = 0, height = 0, refresh = 0;
  char tail = 0;
  // The %c catches trailing text: "1920x1080@60" converts 3 fields, while "1920x1080@60Hz"
  // converts 4 and is refused.
  if (std::sscanf(text.c_str(), "%ux%u@%u%c", &width, &height, &refresh, &tail) != 3) return std::nullopt;
  if (width == 0 || height == 0 || refresh == 0 || width > 16384 || height > 16384 || refresh > 1000)
    return std::nullopt;
  return MonitorMode{width, height, refresh, true};
}

bool parse_mode_request(const std::string& text, ModeRequest& request) {
  unsigned monitor = 0, width = 0, height = 0, refresh = 0;
  char tail = 0;
  // Values are not range-checked here: a size the monitor does not list fails in match_mode, where
  // a rate of 0 has its own meaning.
  if (text.size() > 64 ||
      std::sscanf(text.c_str(), "%u %u %u %u%c", &monitor, &width, &height, &refresh, &tail) != 4)
    return false;
  request = {monitor, {width, height, refresh, false}};
  return true;
}

std::optional<MonitorMode> match_mode(const MonitorInfo& monitor, const MonitorMode& wanted) {
  const uint32_t refresh = wanted.refresh != 0 ? wanted.refresh : monitor.current.refresh;
  std::optional<MonitorMode> found;
  for (const auto& mode : monitor.modes) {
    if (mode.width != wanted.width || mode.height != wanted.height) continue;
    if (mode.refresh == refresh) return mode;
    // Remembered while the search for the current rate goes on. With 144 Hz listed before 60 Hz
    // and no rate asked for, a monitor now at 60 gets 60, and one at 75 gets 144. Asking for 75
    // outright finds nothing.
    if (wanted.refresh == 0 && !found) found = mode;
  }
  return found;
}

DisplayTopology::DisplayTopology(MonitorMode default_mode, std::string source) {
  MonitorInfo primary;
  primary.id = next_id_++;
  primary.source = std::move(source);
  primary.primary = true;
  // Set before the copies below, so the current mode and the list entry both carry it.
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
  // Searched before the list is moved into the monitor. With an empty list, current keeps its
  // default and match_mode finds nothing.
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

// The pointer leads into monitors_, so it is good only until the lock is released or the vector
// changes.
const MonitorInfo* DisplayTopology::find(uint32_t id) const {
  for (const auto& m : monitors_)
    if (m.id == id) return &m;
  return nullptr;
}

// `found` is written on success only.
NtStatus DisplayTopology::find_mode_locked(const MonitorInfo* monitor, const MonitorMode& wanted,
                                          MonitorMode* found) const {
  if (monitor == nullptr) return platform::STATUS_NO_SUCH_DEVICE;
  const auto mode = match_mode(*monitor, wanted);
  if (!mode) return platform::STATUS_NOT_SUPPORTED;
  *found = *mode;
  return platform::STATUS_SUCCESS;
}

NtStatus DisplayTopology::find_mode(uint32_t id, const MonitorMode& wanted, MonitorMode* found) const {
  std::lock_guard lock(lock_);
  return find_mode_locked(find(id), wanted, found);
}

// An unknown id changes nothing. That can happen when a monitor is removed between find_mode and
// set_current, which take the lock separately.
void DisplayTopology::set_current_locked(uint32_t id, const MonitorMode& mode) {
  for (auto& m : monitors_)
    if (m.id == id) m.current = mode;
}

void DisplayTopology::set_current(uint32_t id, const MonitorMode& mode) {
  std::lock_guard lock(lock_);
  set_current_locked(id, mode);
}

NtStatus DisplayTopology::set_configured_mode(uint32_t id, const MonitorMode& wanted) {
  std::lock_guard lock(lock_);
  const MonitorInfo* monitor = find(id);
  // A driver's monitor is treated as absent, so the caller gets STATUS_NO_SUCH_DEVICE.
  if (monitor != nullptr && monitor->source == "indirect") monitor = nullptr;
  MonitorMode mode;
  const NtStatus status = find_mode_locked(monitor, wanted, &mode);
  if (platform::nt_success(status)) set_current_locked(id, mode);
  return status;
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
