/*
 * Thin layer over dlopen, dlsym and dlclose that turns their failures into Windows error codes. A
 * failure is recorded per thread, and success does not reset it, so the code means something only
 * right after a call returned null.
 */
#include "platform/process/dynamic_library.h"

#include <dlfcn.h>

namespace tvlx::platform {
namespace {
thread_local uint32_t t_last_error = 0;
}

LibraryHandle load_library(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) t_last_error = kErrorModNotFound;
  return handle;
}

LibraryHandle load_program_module() {
  void* handle = dlopen(nullptr, RTLD_NOW);
  if (handle == nullptr) t_last_error = kErrorModNotFound;
  return handle;
}

void* find_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) {
    t_last_error = kErrorProcNotFound;
    return nullptr;
  }
  void* address = dlsym(library, name);
  if (address == nullptr) t_last_error = kErrorProcNotFound;
  return address;
}

void free_library(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

uint32_t last_library_error() { return t_last_error; }

bool pin_library_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // Already loaded: this only marks it so that it is never unloaded.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (handle == nullptr) return false;
  // Drops just the reference taken by the dlopen above; the RTLD_NODELETE mark stays on the
  // module, so the pin holds without a handle to keep.
  dlclose(handle);
  return true;
}

}  // namespace tvlx::platform
