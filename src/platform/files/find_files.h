// Listing a folder by a wildcard pattern, in place of FindFirstFile and
// FindNextFile: '*' and '?' match as Windows matches them, ignoring case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvlx::platform {

struct FoundFile {
  std::string name;
  bool directory = false;
  bool regular = false;  // a plain file (not a link, pipe, socket or device)
};

// Error codes as the find functions of Windows report them.
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;

// The entries of `folder` whose names match `pattern` ("." and ".." never),
// sorted by name. Nothing when the folder cannot be read; `error` then
// holds the Windows error code.
std::optional<std::vector<FoundFile>> find_files(const std::string& folder, const std::string& pattern,
                                                 uint32_t* error = nullptr);

// Whether `name` matches the wildcard `pattern`, ignoring ASCII case.
bool wildcard_match(const std::string& pattern, const std::string& name);

}  // namespace tvlx::platform
