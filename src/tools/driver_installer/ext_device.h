// Devices of the drivers: finding, creating and removing device nodes.
#pragma once

#include <string>

// Removes every device (present or not) whose instance id contains `id`,
// ignoring case. 0, or 1 when the device list cannot be read.
int HNExtDrvDeleteDevice(const std::string& id);
// Removes every device whose first hardware id or service name contains
// `text`, ignoring case. 0, or 1 when the device list cannot be read.
int HNExtDrvDeleteDevice3(const std::string& text);
// Creates a root device with this hardware id and binds the package's
// driver to it; with `wait`, then waits up to 60 s for a HIDClass device
// whose hardware id contains `wait_id`. 0, or 2 on failure.
int HNExtDrvCreateRawDevice(const std::string& inf_path, const std::string& class_guid,
                            const std::string& hardware_id, bool wait, const std::string& wait_id);
// Whether a present HIDClass device's first hardware id contains `id`, ignoring case.
bool HNExtDrvIsDeviceFound(const std::string& id);
