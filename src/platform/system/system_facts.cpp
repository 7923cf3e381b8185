/*
 * Reads the system's version and display driver model from the "system" section of system.ini
 * under the host's root. Both go through parse_number, which takes plain decimal digits only, and
 * an empty or malformed value gives nothing instead of a partial answer.
 */
#include "platform/system/system_facts.h"

#include <charconv>

#include "platform/devices/host_paths.h"
#include "platform/files/profile_string.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxValue = 64;

bool parse_number(std::string_view text, uint32_t* value) {
  // The largest uint32_t, 4294967295, has ten digits; from_chars turns away ten-digit numbers
  // above it.
  if (text.empty() || text.size() > 10) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string system_facts_path() { return host_root() + "/system.ini"; }

std::optional<OsVersion> os_version() {
  const std::string text = profile_string(system_facts_path(), "system", "version", kMaxValue);
  OsVersion version;
  uint32_t* parts[] = {&version.major, &version.minor, &version.build};
  std::string_view rest = text;
  for (size_t i = 0; i < 3; ++i) {
    // Two parts must end at a dot and the third takes the rest: 10.0.19045 gives 10, 0 and 19045,
    // while 10.0 and 10.0.19045.1 give nothing.
    const size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !parse_number(rest.substr(0, dot), parts[i])) return std::nullopt;
    rest.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

std::optional<uint32_t> display_driver_model() {
  uint32_t model = 0;
  if (!parse_number(profile_string(system_facts_path(), "system", "driver_model", kMaxValue), &model))
    return std::nullopt;
  return model;
}

}  // namespace tvlx::platform
