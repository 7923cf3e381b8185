// The USB devices present, as SetupDiGetClassDevs(enumerator "USB") lists
// them, read from a sysfs-shaped tree: <root>/bus/usb/devices, where the
// root is $TVLX_SYSFS_ROOT or /sys. Each device and each of its interfaces
// gets a Windows-style instance id, "USB\VID_05AC&PID_12AB\<serial>" and
// "USB\VID_05AC&PID_12AB&MI_00\<serial>&0000".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tvlx::platform {

// Nothing when the device folder cannot be read.
std::optional<std::vector<std::string>> usb_device_instance_ids();

}  // namespace tvlx::platform
