// What a driver package's INF file tells the system, besides its Version
// section: the section "TavolinexHost.Driver" names the service, the driver
// binary (beside the INF, or an absolute path), where under the system
// folder it is installed, the framework the host runs it under, the hardware
// id it binds to, and the bound device's description and setup class.
#pragma once

#include <optional>
#include <string>

#include "platform/devices/driver_store.h"

namespace tvlx::platform {

constexpr char kInfDriverSection[] = "TavolinexHost.Driver";

struct InfDriver {
  DriverPackage package;      // module_path: the installed binary under the system folder
  std::string binary_source;  // the binary the package ships
};

// Nothing when the file or a needed key is missing or malformed.
std::optional<InfDriver> read_inf_driver(const std::string& inf_path);

// The version after the last ',' of DriverVer in the Version section
// ("12/17/2024,2.0.11.0" gives "2.0.11.0"); empty when there is none.
std::string inf_driver_version(const std::string& inf_path);

// The system's inf folder, where staged packages are kept as oem<N>.inf.
std::optional<std::string> system_inf_folder();

}  // namespace tvlx::platform
