// The inquiry's attachment folder, "Tavolinex_tmp_target" in the user's
// temporary folder: the copies of the files the user attaches and the log
// collector's zip, all of which the mail carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::agent {

constexpr int kMaxAttachmentFiles = 10;
constexpr uint64_t kMaxAttachmentBytes = 0x1400000;  // 20 MiB after adding
constexpr uint64_t kSplitMailBytes = 0x1900000;      // above this, two mails

// The folder's path with a trailing '/', created when missing; empty (and
// logged) when there is no temporary folder or the name holds a link or a
// folder that is not this user's own.
std::string AttachmentFolder();
// Regular files only; "." and ".." and sub-folders do not count.
int GetAttachmentFileCount(const std::string& folder);
uint64_t GetAttachmentFolderSize(const std::string& folder);
bool IsAttachmentInFolder(const std::string& folder, const std::string& name, uint64_t size);
// Removes this user's regular files from the folder, never through a link.
void ClearAttachmentFolder(const std::string& folder);
// A type the mail provider refuses to carry (compared without regard to case).
bool IsBlockedExtension(const std::string& name);
// Copies `source` into the folder as base + suffix + ext, the suffix empty,
// then "(1)", "(2)" ... for at most `attempts` names, never over a file that
// is there; the stored name, or nothing.
std::optional<std::string> CopyAttachmentFile(const std::string& source, const std::string& folder, int attempts);
// A plain file name: no separator, not "." or "..", no control character.
bool IsPlainFileName(const std::string& name);

}  // namespace tvlx::agent
