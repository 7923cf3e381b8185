#include "platform/display/display_settings.h"

#include <chrono>
#include <vector>

#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

constexpr const char* kDisplayPrefix = "\\\\.\\DISPLAY";
// The system takes its time over a mode change: the driver's swap chain is
// replaced and the monitor's desktop composed anew at the new size, which
// on a loaded machine takes seconds at a tablet's resolution.
constexpr std::chrono::seconds kModeChangeWait{30};

// The host's monitor that the device name designates, by its number.
std::optional<MonitorInfo> monitor_of(const std::string& device_name) {
  const std::string prefix = kDisplayPrefix;
  if (device_name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string digits = device_name.substr(prefix.size());
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const size_t number = std::stoul(digits);
  std::vector<MonitorInfo> monitors = host_monitors();
  if (number == 0 || number > monitors.size()) return std::nullopt;
  return monitors[number - 1];
}

DevMode dev_mode(const MonitorMode& mode) {
  DevMode m;
  m.pels_width = mode.width;
  m.pels_height = mode.height;
  m.display_frequency = mode.refresh;
  return m;
}

}  // namespace

std::optional<DevMode> enum_display_settings(const std::string& device_name, int mode_num) {
  std::optional<MonitorInfo> monitor = monitor_of(device_name);
  if (!monitor) return std::nullopt;
  if (mode_num == ENUM_CURRENT_SETTINGS) return dev_mode(monitor->current);
  if (mode_num < 0 || static_cast<size_t>(mode_num) >= monitor->modes.size()) return std::nullopt;
  return dev_mode(monitor->modes[static_cast<size_t>(mode_num)]);
}

int32_t change_display_settings_ex(const std::string& device_name, const DevMode& mode, uint32_t flags) {
  (void)flags;
  std::optional<MonitorInfo> monitor = monitor_of(device_name);
  if (!monitor) return DISP_CHANGE_FAILED;
  // Every mode of the host's monitors is 32 bits per pixel.
  if (mode.bits_per_pel != 0 && mode.bits_per_pel != 32) return DISP_CHANGE_BADMODE;
  const std::string request = std::to_string(monitor->id) + " " + std::to_string(mode.pels_width) + " " +
                              std::to_string(mode.pels_height) + " " + std::to_string(mode.display_frequency);
  const std::optional<NtStatus> status =
      host_control_status(host_root(), HOST_CONTROL_SET_MONITOR_MODE, request, kModeChangeWait);
  if (!status) return DISP_CHANGE_FAILED;
  if (*status == STATUS_SUCCESS) return DISP_CHANGE_SUCCESSFUL;
  if (*status == STATUS_NOT_SUPPORTED) return DISP_CHANGE_BADMODE;
  return DISP_CHANGE_FAILED;
}

}  // namespace tvlx::platform
