// CVersion: the four-part product version of a module, read from the
// version record the build stamps into every deliverable.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/module_path.h"

class CVersion {
 public:
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;

  // The host program's product version.
  static CVersion selfVersion();
  // The product version of the module that contains `module`.
  static CVersion moduleVersion(tvlx::platform::ModuleHandle module);
  // The product version of the file at `path`; 0.0.0.0 and a warning naming
  // `log_function` when it has no version record.
  static CVersion fileVersion(const std::string& path, const char* log_function);

  // Each part followed by a dot: "2.0.11.0.".
  std::wstring toString() const;
};
