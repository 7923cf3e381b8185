// The few WMI properties the crash and error reports describe the machine
// with, answered from what Linux knows: DMI for the computer product, the
// OS release file and uname for the operating system, the C library for the
// time zone. A property Linux cannot answer is nothing, never a guess.
#pragma once

#include <optional>
#include <string>

namespace tvlx::platform {

// Class and property names compare without regard to case, as WQL does.
// Known: win32_computersystemproduct Name, Vendor, UUID; Win32_OperatingSystem
// Caption, Version, BuildNumber, OSArchitecture, CurrentTimeZone (minutes
// east of UTC, signed decimal).
std::optional<std::string> wmi_property(const std::string& class_name, const std::string& property);

}  // namespace tvlx::platform
