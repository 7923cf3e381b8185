// The driver package installation library (DIFx): stages a driver package
// into the system's driver store and takes it out again. The driver
// installer loads it at run time from its own folder and resolves these
// two functions by name.
#pragma once

#include <cstdint>

// Flags of DriverPackageUninstallW.
constexpr uint32_t DRIVER_PACKAGE_FORCE = 0x00000004;
constexpr uint32_t DRIVER_PACKAGE_DELETE_FILES = 0x00000020;

constexpr uint32_t ERROR_DRIVER_PACKAGE_NOT_IN_STORE = 0xE0000302;

extern "C" {
// 0, or 183 (ERROR_ALREADY_EXISTS) when the same package is staged already.
using PFN_DriverPackagePreinstallW = uint32_t (*)(const char16_t* inf_path, uint32_t flags);
// `installer_info` must be null; `need_reboot` may be null.
using PFN_DriverPackageUninstallW = uint32_t (*)(const char16_t* inf_path, uint32_t flags,
                                                 const void* installer_info, int32_t* need_reboot);
}
