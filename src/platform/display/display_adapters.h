// The display devices as EnumDisplayDevices lists them: one adapter output
// per monitor of the platform host's topology, each with its monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

constexpr uint32_t DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr uint32_t DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
constexpr uint32_t DISPLAY_DEVICE_ACTIVE = 0x00000001;  // of a monitor
constexpr uint32_t DISPLAY_DEVICE_ATTACHED = 0x00000002;  // of a monitor

struct DisplayDevice {
  std::string name;    // "\\.\DISPLAY1", a monitor "\\.\DISPLAY1\Monitor0"
  std::string text;    // the device string
  std::string id;
  std::string key;
  uint32_t state_flags = 0;
};

struct DisplayAdapter {
  DisplayDevice device;
  std::vector<DisplayDevice> monitors;
};

// Empty when no host runs (no display at all).
std::vector<DisplayAdapter> display_adapters();

}  // namespace tvlx::platform
