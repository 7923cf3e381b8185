// The raw-input devices (GetRawInputDeviceList, RIDI_DEVICENAME), the HID
// class's device interface paths (SetupDi over the HID interface class), and
// the system call that places a pen or touch device's input on one monitor.
// Served by the platform host: its HID collections are the devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

struct RawInputDevice {
  uint64_t handle = 0;  // stable while the device is present; never 0
  std::string name;     // "\\?\HID#VID_1D02&PID_1715#...#{4d1e55b2-f16f-11cf-88cb-001111000030}"
};

// The present HID collections; empty with no host (no devices).
std::vector<RawInputDevice> raw_input_devices();

// Interface paths of the present HID collections, as SetupDi gives them
// (lower case), in a stable order; empty with no host.
std::vector<std::string> hid_interface_paths();

// Places the device's input on the monitor (`monitor` a handle of the display
// configuration). False when the device or the monitor is not present.
bool map_input_device_to_monitor(uint64_t device, uint64_t monitor);

}  // namespace tvlx::platform
