// The version record of a module file, in place of its version resource.
// The build stamps the record into the section ".tvlx_version" of every
// deliverable; this reads it back from the file on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::platform {

// Field order of the fixed file information of a version resource.
struct FixedFileInfo {
  uint32_t signature;  // 0xFEEF04BD
  uint32_t struc_version;
  uint32_t file_version_ms;
  uint32_t file_version_ls;
  uint32_t product_version_ms;
  uint32_t product_version_ls;
  uint32_t file_flags_mask;
  uint32_t file_flags;
  uint32_t file_os;
  uint32_t file_type;
  uint32_t file_subtype;
  uint32_t file_date_ms;
  uint32_t file_date_ls;
};
static_assert(sizeof(FixedFileInfo) == 52);

constexpr uint32_t kVersionSignature = 0xFEEF04BD;

// Error codes as the version functions of Windows report them.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorResourceTypeNotFound = 1813;

struct VersionRecordResult {
  std::optional<FixedFileInfo> info;
  uint32_t error = 0;  // set when info is empty
};

VersionRecordResult read_version_record(const std::string& path);

}  // namespace tvlx::platform
