#include "platform/files/module_path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tvlx::platform {
namespace {
// Lives in every module copy of this library, so its address names the module.
const char kModuleAnchor = 0;

// Load address of the program itself: the first object dl_iterate_phdr lists.
uintptr_t program_base() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}
}  // namespace

ModuleHandle this_module() { return &kModuleAnchor; }

std::string program_path() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string program_folder() {
  const char* folder = std::getenv("TVLX_PROGRAM_FOLDER");
  if (folder != nullptr && *folder != '\0') return folder;
  return folder_of(program_path());
}

std::string module_path(ModuleHandle module) {
  if (module == nullptr) return program_path();
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return {};
  // The program's own entry carries argv[0], not a usable path.
  if (*info.dli_fname == '\0' || reinterpret_cast<uintptr_t>(info.dli_fbase) == program_base()) {
    return program_path();
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace tvlx::platform
