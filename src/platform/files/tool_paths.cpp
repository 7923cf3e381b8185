/*
 * Resolves the adb path on each call; an empty TVLX_ADB counts as unset, and only the path beside
 * the program is checked for existence.
 */
#include "platform/files/tool_paths.h"

#include <cstdlib>

#include "platform/files/file_io.h"
#include "platform/files/module_path.h"

namespace tvlx::platform {

std::string adb_program() {
  const char* env = std::getenv("TVLX_ADB");
  if (env != nullptr && *env != '\0') return env;
  std::string beside = program_folder() + "/adb";
  if (file_status(beside) == FileStatus::Found) return beside;
  return "/usr/bin/adb";
}

}  // namespace tvlx::platform
