// The display configuration as the core's display list reads it: each
// display device's current settings, the monitor rectangles, and the
// active paths with their targets' EDID ids and preferred modes.
//
// Simulated from the platform host's topology: every monitor is its own
// source in extend mode, placed left to right from the primary at (0, 0) as
// the system places a new monitor, unrotated and unscaled (the X display
// here can neither rotate nor scale).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

struct DisplayDeviceSettings {
  std::string device_name;    // GDI device name, "\\.\DISPLAY1"
  std::string device_string;  // the adapter's description
  bool attached = false;      // attached to the desktop
  bool primary = false;
  bool settings_valid = false;  // the current-settings query answered
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = 0;  // 0..3 quarter turns
};

// A monitor's handle (HMONITOR) names its monitor of the host's topology
// while that monitor exists.
uint64_t monitor_handle_of(uint32_t monitor_id);
// The monitor id of a handle; 0 (no monitor) for a value no monitor has.
uint32_t monitor_id_of(uint64_t monitor_handle);

struct MonitorRectangle {
  std::string device_name;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint64_t handle = 0;
};

// DISPLAYCONFIG_OUTPUT_TECHNOLOGY_*: an indirect display driver's monitor, and the machine's own.
constexpr uint32_t kOutputTechnologyIndirectWired = 0x80000001;
constexpr uint32_t kOutputTechnologyInternal = 0x80000000;

struct DisplayPath {
  bool active = false;
  uint32_t source_adapter = 0;
  uint32_t source_id = 0;
  std::string source_device_name;  // GDI name of the path's source
  uint32_t target_id = 0;
  uint32_t scaling = 1;  // DISPLAYCONFIG_SCALING_IDENTITY
  uint32_t output_technology = 0;
  uint32_t preferred_width = 0;
  uint32_t preferred_height = 0;
  uint16_t edid_manufacture_id = 0;
  uint16_t edid_product_code_id = 0;
  uint32_t name_flags = 0;  // friendlyNameFromEdid 1, forced 2, edidIdsValid 4
};

struct DisplayConfiguration {
  bool paths_valid = false;  // the path query answered
  std::vector<DisplayDeviceSettings> devices;
  std::vector<MonitorRectangle> monitors;
  std::vector<DisplayPath> paths;
};

DisplayConfiguration display_configuration();

}  // namespace tvlx::platform
