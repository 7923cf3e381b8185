// What Windows tells of an open file: size, attributes and times.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files/file_handle.h"

namespace tvlx::platform {

// Windows file attribute bits.
constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeSystem = 0x04;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;

struct FileInfo {
  uint64_t size = 0;
  bool is_directory = false;
  bool read_only = false;  // the owner may not write it
  bool hidden = false;     // the name starts with '.'
  bool archive = false;    // set for regular files, as Windows sets it on every write
  // Seconds since 1970-01-01 UTC. Without a birth time, creation is the last write.
  int64_t last_write_time = 0;
  int64_t last_access_time = 0;
  int64_t creation_time = 0;
};

std::optional<FileInfo> file_info(const FileHandle& file);

// The attribute bits Windows would report for the file.
uint32_t windows_attributes(const FileInfo& info);

}  // namespace tvlx::platform
