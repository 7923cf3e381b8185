// The host's display topology: the configured monitor (the X11 display's
// mode where one is present, else a setting; that one mode is all it has)
// and the monitors indirect display drivers bring in while they are plugged
// in, each in one mode of the list its driver gave.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/nt_status.h"
#include "platform/display/display_monitors.h"

namespace tvlx::host {

using platform::MonitorInfo;
using platform::MonitorMode;
using platform::NtStatus;

// "WIDTHxHEIGHT@HZ", e.g. "1920x1080@60"; nothing when malformed or absurd.
std::optional<MonitorMode> parse_mode_setting(const std::string& text);

// "<monitor id> <width> <height> <hz>": a mode change on the host's control
// socket. False when malformed.
struct ModeRequest {
  uint32_t monitor_id = 0;
  MonitorMode mode;
};
bool parse_mode_request(const std::string& text, ModeRequest& request);

// The mode of the monitor's list that `wanted` names: the same size, at the
// same rate, or for a rate of 0 (none asked for) at the current rate where
// the list has the size at it, else the first mode of that size.
std::optional<MonitorMode> match_mode(const MonitorInfo& monitor, const MonitorMode& wanted);

class DisplayTopology {
 public:
  // `source` names where the configured monitor came from: "x11" or "default".
  explicit DisplayTopology(MonitorMode default_mode, std::string source = "default");

  // A driver's monitor arrives with its modes; the preferred one becomes
  // active (the first when none is). Returns its target id.
  uint32_t add_indirect(std::vector<MonitorMode> modes, std::vector<uint8_t> edid);
  void remove(uint32_t id);
  // The mode of the monitor's list that `wanted` names (match_mode);
  // STATUS_NO_SUCH_DEVICE when the monitor is not there, STATUS_NOT_SUPPORTED
  // when its list has no such mode.
  NtStatus find_mode(uint32_t id, const MonitorMode& wanted, MonitorMode* found) const;
  // The monitor now shows `mode`, one that find_mode gave.
  void set_current(uint32_t id, const MonitorMode& mode);
  // A mode change of the configured monitor: only its one mode is accepted,
  // and it changes nothing. Indirect monitors are their drivers' to switch.
  NtStatus set_configured_mode(uint32_t id, const MonitorMode& wanted);
  void count_frame(uint32_t id);
  std::vector<MonitorInfo> snapshot() const;

 private:
  // Under lock_; null when not there.
  const MonitorInfo* find(uint32_t id) const;
  NtStatus find_mode_locked(const MonitorInfo* monitor, const MonitorMode& wanted, MonitorMode* found) const;
  void set_current_locked(uint32_t id, const MonitorMode& mode);

  mutable std::mutex lock_;
  std::vector<MonitorInfo> monitors_;
  uint32_t next_id_ = 1;
};

}  // namespace tvlx::host
