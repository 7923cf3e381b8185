/*
 * Names the folders and archives the log collector works with, and deletes what earlier runs left
 * behind. Each archive name built here has a checker that accepts its shape, and the two must
 * change together, because deletion relies on the checker. MakeArchivePath creates the private
 * target folder, while the deletion helper tests it before listing any files. Building a temporary
 * name creates nothing, so MakeArchivePath comes first in a run.
 */
#include "tools/log_collector/archive_paths.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/file_io.h"
#include "platform/files/find_files.h"
#include "platform/devices/host_paths.h"
#include "platform/files/known_folders.h"
#include "platform/security/random.h"

namespace {

using namespace tvlx::platform;

constexpr char kProductFolder[] = "Halvorn/Tavolinex";
constexpr char kTargetFolderName[] = "Tavolinex_tmp_target";
constexpr char kArchivePrefix[] = "Tavolinex_";

std::string product_folder_under(KnownFolder folder) {
  const auto path = known_folder_path(folder);
  return path ? *path + "/" + kProductFolder : std::string();
}

// True when the `count` characters from `from` on all belong to `set`. A range that runs past the
// end of the text is false, not cut short.
bool all_of_set(const std::string& text, size_t from, size_t count, const char* set) {
  if (from + count > text.size()) return false;
  return std::all_of(text.begin() + from, text.begin() + from + count,
                     [&](char c) { return std::string_view(set).find(c) != std::string_view::npos; });
}

constexpr char kDigits[] = "0123456789";
constexpr char kLowerHex[] = "0123456789abcdef";

// The target folder without its closing '/'.
std::string target_folder_path() {
  // GetTargetFolder ends its result with '/', so dropping one character leaves the bare folder
  // path.
  std::string folder = GetTargetFolder();
  folder.pop_back();
  return folder;
}

// The collector's own files in the target folder. The shared temporary
// folder may hold a link or someone else's folder under the target's name:
// checked before anything in it is deleted.
void delete_in_target(const std::string& pattern, bool (*own)(const std::string&)) {
  if (!make_folder_private(target_folder_path())) return;
  const std::string folder = GetTargetFolder();
  const auto files = find_files(folder, pattern);
  if (!files) return;
  // The wildcard only narrows the listing; `own` checks the whole name, so a file such as
  // "Tavolinex_notes.zip" is kept.
  for (const auto& file : *files)
    if (file.regular && own(file.name)) delete_file(folder + file.name);
}

// A version 4 UUID as UuidToString writes it: lower-case, 8-4-4-4-12.
std::optional<std::string> uuid_text() {
  uint8_t b[16];
  if (!random_bytes(b, sizeof b)) return std::nullopt;
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10, keeping the other
  // random bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 dashes and the closing zero make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text);
}

}  // namespace

std::string GetTempFolder() {
  const auto temp = known_folder_path(KnownFolder::Temp);
  return (temp ? *temp : std::string("/tmp")) + "/";
}

std::string GetTargetFolder() { return GetTempFolder() + kTargetFolderName + "/"; }
std::string GetProgramDataPath() { return product_folder_under(KnownFolder::ProgramData); }
std::string GetLocalAppDataPath() { return product_folder_under(KnownFolder::LocalAppData); }

std::string GetWindowsPath() {
  const auto windows = known_folder_path(KnownFolder::Windows);
  return windows ? *windows + "/inf" : std::string();
}

bool IsOwnArchiveName(const std::string& name) {
  const std::string prefix = kArchivePrefix;
  // The length test comes first: it keeps size() - 4 from wrapping around and the prefix from
  // overlapping the suffix. "Tavolinex_.zip" gets past this point with an empty middle and fails
  // both forms below.
  if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".zip") != 0)
    return false;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  // The UUID form. The dashes split it into groups of 8, 4, 4, 4 and 12, and upper-case hex digits
  // are refused because uuid_text writes lower case.
  if (middle.size() == 36) {
    for (size_t dash : {8, 13, 18, 23})
      if (middle[dash] != '-') return false;
    return all_of_set(middle, 0, 8, kLowerHex) && all_of_set(middle, 9, 4, kLowerHex) &&
           all_of_set(middle, 14, 4, kLowerHex) && all_of_set(middle, 19, 4, kLowerHex) &&
           all_of_set(middle, 24, 12, kLowerHex);
  }
  // The fallback form, 8 digits, '_' and 6 digits, as in "20240131_235959". Only the shape is
  // checked, not whether the date exists.
  return middle.size() == 15 && middle[8] == '_' && all_of_set(middle, 0, 8, kDigits) &&
         all_of_set(middle, 9, 6, kDigits);
}

bool IsOwnTempArchiveName(const std::string& name) {
  const std::string prefix = std::string(LOG_COLLECTOR_TEMP_PREFIX) + ".";
  if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  // The date and time take 14 digits and the milliseconds two or three, since MakeTempArchivePath
  // pads them to two: 7 gives "07" and 16 digits in all, 123 gives 17.
  const size_t digits = name.size() - prefix.size() - 4;
  return (digits == 16 || digits == 17) && all_of_set(name, prefix.size(), digits, kDigits);
}

void DeleteOldArchives() {
  delete_in_target(std::string(kArchivePrefix) + "*.zip", IsOwnArchiveName);
}

void DeleteStaleTempFiles() {
  delete_in_target(std::string(LOG_COLLECTOR_TEMP_PREFIX) + ".*.tmp", IsOwnTempArchiveName);
}

std::string MakeTempArchivePath(const LocalTime& now) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second, now.milliseconds);
  return GetTargetFolder() + LOG_COLLECTOR_TEMP_PREFIX + "." + stamp + ".tmp";
}

std::string MakeFallbackArchivePath(const LocalTime& now) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  return GetTargetFolder() + kArchivePrefix + stamp + ".zip";
}

std::string MakeArchivePath() {
  // The folder is shared with the agent; a link or someone else's folder is not used.
  if (!create_private_folder(target_folder_path())) return {};
  const auto uuid = uuid_text();
  // Without random bytes the name comes from the clock. It is exact to the second, so two runs
  // within one second get the same name.
  if (!uuid) return MakeFallbackArchivePath(local_time_now());
  return GetTargetFolder() + kArchivePrefix + *uuid + ".zip";
}
