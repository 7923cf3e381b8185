/*
 * Collects the display names of the desktop entries found in the XDG data folders. The folder list
 * is built from the environment first, with the user's folder ahead of the shared ones, and the
 * applications folder under each is then searched in that order. File names already met are passed
 * over, so the order of the folders decides which copy of an entry counts.
 */
#include "platform/system/installed_programs.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/files/find_files.h"
#include "platform/files/profile_string.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxName = 260;
constexpr size_t kMaxFolders = 32;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::string> data_folders() {
  std::vector<std::string> folders;
  std::string home_data = env("XDG_DATA_HOME");
  if (home_data.empty() && !env("HOME").empty()) home_data = env("HOME") + "/.local/share";
  if (!home_data.empty()) folders.push_back(home_data);
  std::string dirs = env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size() && folders.size() < kMaxFolders) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string folder = dirs.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
    // For "/a:/b" start goes 0, 3, 6: the last piece ends at size 5, so start passes the size and
    // the loop stops.
    start = end + 1;
  }
  return folders;
}

}  // namespace

std::optional<std::vector<std::string>> installed_program_names() {
  const auto folders = data_folders();
  if (folders.empty()) return std::nullopt;
  std::set<std::string> seen_files;
  std::vector<std::string> names;
  for (const auto& folder : folders) {
    const std::string applications = folder + "/applications";
    const auto files = find_files(applications, "*.desktop");
    if (!files) continue;
    for (const auto& file : *files) {
      // The file name is noted before Hidden is read, so a hidden entry in the user's folder also
      // hides the same file name in later folders.
      if (!file.regular || !seen_files.insert(file.name).second) continue;
      const std::string path = applications + "/" + file.name;
      if (profile_string(path, "Desktop Entry", "Hidden", 8) == "true") continue;
      const std::string name = profile_string(path, "Desktop Entry", "Name", kMaxName);
      if (!name.empty()) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tvlx::platform
