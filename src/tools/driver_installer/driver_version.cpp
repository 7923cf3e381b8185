/*
 * Reads a driver version from an INF and orders two such versions by number, part by part from the
 * left. CompareDriverVersions splits both texts with SplitDriverVersion, so a text that fails
 * there yields a failure code instead of an order.
 */
#include "tools/driver_installer/driver_version.h"

#include <algorithm>

#include "platform/devices/driver_inf.h"
#include "tools/driver_installer/error_codes.h"

std::string ReadInfDriverVersion(const std::string& inf_path) {
  const std::string version = tvlx::platform::inf_driver_version(inf_path);
  return std::count(version.begin(), version.end(), '.') == 3 ? version : std::string();
}

std::optional<std::array<uint16_t, 4>> SplitDriverVersion(const std::string& version) {
  std::array<uint16_t, 4> parts{};
  size_t start = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The fourth part runs to the end of the text, so a fifth part fails the digit check:
    // "1.2.3.4.5" leaves "4.5" here.
    const size_t end = i < 3 ? version.find('.', start) : version.size();
    if (end == std::string::npos) return std::nullopt;
    const std::string part = version.substr(start, end - start);
    // The five-digit limit also keeps std::stoul below from throwing on a huge number.
    if (part.empty() || part.size() > 5 || !std::all_of(part.begin(), part.end(), [](char c) {
          return c >= '0' && c <= '9';
        }))
      return std::nullopt;
    const unsigned long value = std::stoul(part);
    if (value > 0xFFFF) return std::nullopt;
    parts[i] = static_cast<uint16_t>(value);
    start = end + 1;
  }
  return parts;
}

int CompareDriverVersions(const std::string& installed, const std::string& package) {
  const auto a = SplitDriverVersion(installed);
  const auto b = SplitDriverVersion(package);
  if (!a || !b) return ZEDOVODEZO_ERROR_FAILURE;
  for (size_t i = 0; i < a->size(); ++i) {
    if ((*a)[i] > (*b)[i]) return ZEDOVODEZO_ERROR_DRV_HIGH_VERSION_INSTALLED;
    if ((*a)[i] < (*b)[i]) return ZEDOVODEZO_ERROR_DRV_LOW_VERSION_INSTALLED;
  }
  return ZEDOVODEZO_ERROR_DRV_SAME_VERSION_INSTALLED;
}
