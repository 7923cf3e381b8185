/*
 * Lists a folder's entries whose names match a wildcard pattern. find_files reads the folder once,
 * passes each name through wildcard_match, looks up the type of those that match and sorts the
 * result.
 */
#include "platform/files/find_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tvlx::platform {
namespace {

constexpr size_t kMaxEntries = 100000;

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// On a mismatch the last star takes one more character and matching resumes behind it. With
// "*.ini" and "a.b.ini" the first dot matches, "b" fails against "i", and the star grows until it
// covers "a.b".
bool wildcard_match(const std::string& pattern, const std::string& name) {
  // Iterative matching with one back-tracking point: linear in practice, never recursive.
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing; any other leftover pattern means no match.
  return p == pattern.size();
}

std::optional<std::vector<FoundFile>> find_files(const std::string& folder, const std::string& pattern,
                                                 uint32_t* error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns the descriptor and closedir releases it; on failure it must be
  // closed here.
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    const int why = errno;
    if (fd >= 0) close(fd);
    if (error != nullptr) *error = (why == EACCES || why == EPERM) ? kErrorAccessDenied : kErrorPathNotFound;
    return std::nullopt;
  }
  std::vector<FoundFile> found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !wildcard_match(pattern, name)) continue;
    struct stat info {};
    // Links are not followed, so they come out as neither folder nor regular file. An entry
    // deleted since readdir fails here and is skipped.
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    found.push_back({name, S_ISDIR(info.st_mode), S_ISREG(info.st_mode)});
    // The list ends at the cap without an error, and before sorting, so readdir's order decides
    // which entries are kept.
    if (found.size() >= kMaxEntries) break;
  }
  closedir(dir);
  // Compares by character value, so "B" sorts before "a" although matching ignores case.
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace tvlx::platform
