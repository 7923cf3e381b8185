// Facts of the simulated Windows system that Linux cannot answer: its
// version and the driver model of its display adapters. They live in
// "system.ini" (section [system]: version=10.0.22631, driver_model=3100)
// under the platform host's root; a fact missing there is unknown, and the
// query reports a failure rather than a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::platform {

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform_id = 2;  // VER_PLATFORM_WIN32_NT
};

// GetVersionEx: nothing when the version is unknown or malformed.
std::optional<OsVersion> os_version();

// The WDDM version of the display adapters (D3DKMTQueryAdapterInfo with
// KMTQAITYPE_DRIVERVERSION, e.g. 2000 for WDDM 2.0); nothing when unknown.
std::optional<uint32_t> display_driver_model();

// The file the facts are read from.
std::string system_facts_path();

}  // namespace tvlx::platform
