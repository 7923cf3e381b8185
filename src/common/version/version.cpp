/*
 * Both selfVersion and moduleVersion find a file path and leave the work to fileVersion, passing
 * their own name so that a warning shows which call failed.
 */
#include "common/version/version.h"

#include "common/log/logger.h"
#include "platform/system/version_resource.h"

CVersion CVersion::selfVersion() {
  return fileVersion(tvlx::platform::program_path(), "CVersion::selfVersion");
}

CVersion CVersion::moduleVersion(tvlx::platform::ModuleHandle module) {
  return fileVersion(tvlx::platform::module_path(module), "CVersion::moduleVersion");
}

CVersion CVersion::fileVersion(const std::string& path, const char* log_function) {
  CVersion v;
  const auto record = tvlx::platform::read_version_record(path);
  if (!record.info) {
    log_write(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, log_function, __LINE__,
              L"failed get handle with GetFileVersionInfoSize. ec : %d",
              static_cast<int>(record.error));
    // v still holds its zero defaults, so a caller can't tell this from a file stamped 0.0.0.0.
    return v;
  }
  // Each 32-bit half packs two 16-bit parts, the higher one first: 0x00020000 and 0x000B0000 give
  // 2.0.11.0.
  v.major = record.info->product_version_ms >> 16;
  v.minor = record.info->product_version_ms & 0xFFFF;
  v.build = record.info->product_version_ls >> 16;
  v.revision = record.info->product_version_ls & 0xFFFF;
  return v;
}

std::wstring CVersion::toString() const {
  std::wstring text;
  for (uint32_t part : {major, minor, build, revision}) text += std::to_wstring(part) + L".";
  return text;
}
