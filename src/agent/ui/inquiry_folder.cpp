/*
 * Keeps the attachment files on disk: gives the folder's path, measures what is in it, copies
 * files in under free names and empties it again. AttachmentFolder comes first, and an empty
 * result means there is no folder to use. The path is joined to file names by plain concatenation,
 * so it must keep its trailing '/'. The two name checks work on the text alone and do not touch
 * the disk.
 */
#include "agent/ui/inquiry_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/log/logger.h"
#include "platform/devices/host_paths.h"
#include "platform/files/known_folders.h"

namespace tvlx::agent {
namespace fs = std::filesystem;
namespace {

// Entries are lower case with their dot, as IsBlockedExtension compares them exactly. The array
// size must equal the number of entries: a spare slot would be an empty string, which matches an
// empty name.
constexpr std::array<std::string_view, 53> kBlocked = {
    ".ade", ".adp", ".apk", ".appx", ".appxbundle", ".bat", ".cab", ".chm", ".cmd", ".com", ".cpl",
    ".diagcab", ".diagcfg", ".diagpack", ".dll", ".dmg", ".ex", ".ex_", ".exe", ".hta", ".img", ".ins",
    ".iso", ".isp", ".jar", ".jnlp", ".js", ".jse", ".lib", ".lnk", ".mde", ".msc", ".msi", ".msix",
    ".msixbundle", ".msp", ".mst", ".nsh", ".pif", ".ps1", ".scr", ".sct", ".shb", ".sys", ".vb", ".vbe",
    ".vbs", ".vhd", ".vxd", ".wsc", ".wsf", ".wsh", ".xll"};

template <typename Visit>
void each_file(const std::string& folder, Visit visit) {
  std::error_code ec;
  // increment(ec) reports an error where ++ would throw; a folder that cannot be opened or read
  // further just ends the pass, so a missing one counts as empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) visit(*it);
  }
}

// Copies into a new file that must not exist yet (O_EXCL), so nothing is overwritten.
bool copy_exclusive(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::array<char, 1 << 16> block{};
  bool ok = true;
  while (ok && in) {
    // The last, short read sets the stream's fail state but gcount() still holds its bytes, so
    // they are written before the outer loop ends: 100000 bytes go as 65536 and 34464.
    in.read(block.data(), block.size());
    for (std::streamsize done = 0, n = in.gcount(); ok && done < n;) {
      // write may take fewer bytes than asked, so the loop goes on from where it stopped.
      const ssize_t w = ::write(fd, block.data() + done, static_cast<size_t>(n - done));
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  // close comes first in the expression so that it runs even after a failed write; its own failure
  // counts too. bad() tells a read error from the normal end of the file.
  ok = ::close(fd) == 0 && ok && !in.bad();
  // The partial file is this function's own, as O_EXCL made sure it was new.
  if (!ok) ::unlink(target.c_str());
  return ok;
}

}  // namespace

std::string AttachmentFolder() {
  const auto temp = tvlx::platform::known_folder_path(tvlx::platform::KnownFolder::Temp);
  if (!temp || temp->empty()) return {};
  // The temporary folder may be shared (/tmp): a link or someone else's
  // folder under this name is never used, as by the log collector.
  const std::string folder = *temp + "/Tavolinex_tmp_target";
  if (!tvlx::platform::create_private_folder(folder)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"attachment folder refused, not a private folder of this user: %hs",
             folder.c_str());
    return {};
  }
  return folder + "/";
}

int GetAttachmentFileCount(const std::string& folder) {
  int count = 0;
  each_file(folder, [&](const fs::directory_entry&) { ++count; });
  return count;
}

uint64_t GetAttachmentFolderSize(const std::string& folder) {
  uint64_t total = 0;
  each_file(folder, [&](const fs::directory_entry& e) {
    std::error_code ec;
    const auto size = e.file_size(ec);
    if (!ec) total += size;
  });
  return total;
}

bool IsAttachmentInFolder(const std::string& folder, const std::string& name, uint64_t size) {
  bool found = false;
  each_file(folder, [&](const fs::directory_entry& e) {
    std::error_code ec;
    // The visitor cannot stop the pass, so a match is kept through the remaining files. Name and
    // size must both agree.
    found = found || (e.path().filename().string() == name && e.file_size(ec) == size && !ec);
  });
  return found;
}

void ClearAttachmentFolder(const std::string& folder) {
  if (folder.empty()) return;
  // Trailing slashes are cut because a path ending in '/' would have a link resolved in spite of
  // O_NOFOLLOW.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Opened without following a link and checked once open; inside it only
  // this user's regular files go (links, folders and others' files stay).
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    if (fd >= 0) ::close(fd);
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"attachment folder not cleared, not a folder of this user: %hs",
             path.c_str());
    return;
  }
  // On success the directory stream owns the descriptor and closedir closes it; on failure it must
  // be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    struct stat file {};
    if (::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
        file.st_uid == ::geteuid()) {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

bool IsBlockedExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  // "setup.EXE" is compared as ".exe"; a name without a dot is compared whole.
  std::string ext = dot == std::string::npos ? name : name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kBlocked.begin(), kBlocked.end(), ext) != kBlocked.end();
}

std::optional<std::string> CopyAttachmentFile(const std::string& source, const std::string& folder, int attempts) {
  const std::string name = fs::path(source).filename().string();
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? std::string() : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? name : name.substr(dot);
  for (int i = 0; i < attempts; ++i) {
    const std::string stored = base + (i == 0 ? std::string() : "(" + std::to_string(i) + ")") + ext;
    // Whatever makes a copy fail, the next name is tried. With "a.png" taken, the second try
    // stores "a(1).png"; a name without a dot is all extension, so "README" becomes "(1)README".
    if (copy_exclusive(source, folder + stored)) return stored;
  }
  return std::nullopt;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // As unsigned char, UTF-8 bytes above 0x7F are not mistaken for control characters.
  return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c == '\\' || c < 0x20; });
}

}  // namespace tvlx::agent
