/*
 * Builds interface socket paths and writes the host's messages to standard error: traces only on
 * request, reports without condition, and misuse followed by the end of the process.
 */
#include "platform/host/host_services.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/devices/host_paths.h"

namespace tvlx::host {

std::string interface_socket_path(const std::string& root, const platform::Guid& interface_class,
                                  const std::string& instance_id) {
  std::string name = instance_id;
  // A separator left in the name would split it into folders: ROOT\DISPLAY\0000 becomes
  // ROOT#DISPLAY#0000.
  for (auto& c : name)
    if (c == '\\' || c == '/') c = '#';
  return platform::host_interface_folder(root, interface_class) + "/" + name;
}

void host_trace(const std::string& text) {
  // Read once, at the first call; later changes to the variable have no effect.
  static const bool enabled = std::getenv("TVLX_HOST_TRACE") != nullptr;
  if (!enabled) return;
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fprintf(stderr, "tvlx_platform_host: %s\n", text.c_str());
}

void host_report(const std::string& text) {
  std::fprintf(stderr, "tvlx_platform_host: %s\n", text.c_str());
  std::fflush(stderr);
}

void host_misuse(const char* call, const std::string& what) {
  std::fprintf(stderr, "tvlx_platform_host: driver verifier: %s: %s\n", call, what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tvlx::host
