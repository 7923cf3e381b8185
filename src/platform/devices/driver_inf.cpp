/*
 * Turns an INF file into the DriverPackage that the driver store keeps, plus the location of the
 * binary to copy. read_inf_driver gathers the keys first and judges them together, so it gives
 * either a whole result or nothing. The paths are only composed here; no binary is opened or
 * copied.
 */
#include "platform/devices/driver_inf.h"

#include <algorithm>

#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"
#include "platform/files/profile_string.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxValue = 1024;

// Accepts a relative path of ordinary components, so the joined install path has no step upwards:
// "a/b" passes, "/a", "a//b" and "a/../b" do not.
bool plain_relative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // The <= lets "a/" reach its empty last part and be refused.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> system_inf_folder() {
  const auto windows = known_folder_path(KnownFolder::Windows);
  if (!windows) return std::nullopt;
  return *windows + "/inf";
}

std::string inf_driver_version(const std::string& inf_path) {
  const std::string driver_ver = profile_string(inf_path, "Version", "DriverVer", kMaxValue);
  const size_t comma = driver_ver.rfind(',');
  std::string version = comma == std::string::npos ? driver_ver : driver_ver.substr(comma + 1);
  // For blank text the search gives npos, which erases the whole string.
  version.erase(0, version.find_first_not_of(" \t"));
  return version;
}

std::optional<InfDriver> read_inf_driver(const std::string& inf_path) {
  auto key = [&](const char* name) { return profile_string(inf_path, kInfDriverSection, name, kMaxValue); };
  InfDriver inf;
  DriverPackage& p = inf.package;
  p.service = key("Service");
  p.framework = key("Framework");
  p.hardware_id = key("HardwareId");
  p.description = key("Description");
  p.setup_class = key("Class");
  p.version = inf_driver_version(inf_path);
  const std::string binary = key("Binary");
  const std::string destination = key("Destination");
  const auto windows = known_folder_path(KnownFolder::Windows);
  if (p.service.empty() || p.hardware_id.empty() || binary.empty() || !plain_relative(destination) || !windows)
    return std::nullopt;
  inf.binary_source = binary.front() == '/' ? binary : folder_of(inf_path) + "/" + binary;
  // Only the binary's file name is kept, so its source folder does not reach the installed path.
  p.module_path = *windows + "/" + destination + "/" + file_name_of(binary);
  return inf;
}

}  // namespace tvlx::platform
