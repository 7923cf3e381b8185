/*
 * Reads an open file's metadata with one statx call and expresses it in Windows terms, first as a
 * FileInfo and then, on request, as attribute bits.
 */
#include "platform/files/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/module_path.h"

namespace tvlx::platform {

std::optional<FileInfo> file_info(const FileHandle& file) {
  if (!file.valid()) return std::nullopt;
  struct statx st {};
  // AT_EMPTY_PATH queries the descriptor itself, so a rename after opening does not matter.
  if (::statx(file.native(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return std::nullopt;
  }
  FileInfo info;
  info.size = st.stx_size;
  info.is_directory = S_ISDIR(st.stx_mode);
  info.read_only = (st.stx_mode & S_IWUSR) == 0;
  info.hidden = file_name_of(file.path()).starts_with('.');
  info.archive = S_ISREG(st.stx_mode);
  info.last_write_time = st.stx_mtime.tv_sec;
  info.last_access_time = st.stx_atime.tv_sec;
  // The mask tells whether the file system supplied a birth time at all.
  info.creation_time = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  return info;
}

uint32_t windows_attributes(const FileInfo& info) {
  uint32_t attributes = 0;
  if (info.read_only) attributes |= kFileAttributeReadOnly;
  if (info.hidden) attributes |= kFileAttributeHidden;
  if (info.is_directory) attributes |= kFileAttributeDirectory;
  if (info.archive) attributes |= kFileAttributeArchive;
  // Normal stands alone, for when no other bit is set: a read-only regular file gives 0x01 | 0x20
  // = 0x21, a visible writable socket 0x80.
  return attributes != 0 ? attributes : kFileAttributeNormal;
}

}  // namespace tvlx::platform
