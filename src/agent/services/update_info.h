// The update-information document: which package fits this Windows
// version, its version, where to download it and its summaries. Pure: text
// in, values out. Element and attribute names compare without regard to
// case; only the first match at each level counts.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvlx::agent {

using UpdateVersion = std::array<int, 4>;

struct UpdateInfo {
  UpdateVersion version{};  // 0.0.0.0 when the document names none
  std::string location;
  std::string package;      // the part of the location after its last '/'
  std::map<std::string, std::vector<std::string>> summaries;  // "korean", "chinese", "english"
};

constexpr size_t kMaxUpdateInfoBytes = 1u << 20;

// Nothing when the text is not a well-formed XML document of at most
// kMaxUpdateInfoBytes. A document that matches nothing gives 0.0.0.0 (or
// `own_version` when the version element is empty).
std::optional<UpdateInfo> ParseUpdateInfo(const std::string& xml, unsigned os_major, unsigned os_minor,
                                          const UpdateVersion& own_version);

// Whether major.minor lies within the "from" and "to" bounds ("a.b", empty
// for no bound); a malformed bound holds nothing.
bool IsOsVersionInRange(unsigned major, unsigned minor, const std::string& from, const std::string& to);

// "%d.%d.%d.%d": missing numbers stay 0, negative ones become 0.
UpdateVersion ParseVersion(const std::string& text);

// A package name that is safe to use as a file name in the download folder:
// not empty, not "." or "..", no separators, no control characters.
bool IsSafePackageName(const std::string& name);

}  // namespace tvlx::agent
