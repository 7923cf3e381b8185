/*
 * Looks for an adb program in the program's own folder first and at a single system path second,
 * accepting only executable regular files.
 */
#include "platform/process/adb_program.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/files/module_path.h"

namespace tvlx::platform {
namespace {

constexpr const char* kSystemAdb = "/usr/lib/android-sdk/platform-tools/adb";

// The resolved path of an executable regular file, else empty.
std::string executable_at(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  struct stat st {};
  if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || access(resolved, X_OK) != 0) return {};
  return resolved;
}

}  // namespace

AdbProgram adb_program() {
  if (std::string own = executable_at(program_folder() + "/adb"); !own.empty()) return {own, true};
  const char* system = std::getenv("TVLX_SYSTEM_ADB");
  // A set variable replaces the built-in path even when it is empty or relative; executable_at
  // then yields an empty path, which turns the system adb off.
  return {executable_at(system != nullptr ? system : kSystemAdb), false};
}

}  // namespace tvlx::platform
