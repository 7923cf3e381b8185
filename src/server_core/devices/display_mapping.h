// Assigning the virtual pen and touch screen to the monitor a tablet shows,
// so that the system places their input on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 0 when every device found was mapped; 9 when no monitor has that name,
// 15 when the system refused a mapping (the pen's refusal leaves the touch
// screen unmapped).
int set_display_mapping_for_win8_or_greater(const std::u16string& display_name, uint16_t client_app_type);

// The raw-input handle of the HID device whose interface path contains the
// hardware id ("VID_1D02&PID_1715"); 0 when there is none.
uint64_t get_hid_device_handle(const std::string& hardware_id);

// The first present HID interface path containing the hardware id (any
// letter case), cut to `capacity` characters.
bool get_hid_device_interface_string(const std::string& hardware_id, std::string& out, size_t capacity);
