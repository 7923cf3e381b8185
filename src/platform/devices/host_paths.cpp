/*
 * Derives the host's socket, interface and store paths from one root folder, and checks that a
 * folder is private to this user. The path builders only join text; the two folder functions touch
 * the disk.
 */
#include "platform/devices/host_paths.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tvlx::platform {

std::string host_root() {
  const char* root = std::getenv("TVLX_HOST_ROOT");
  // An empty variable counts as unset. Only the temp fallback adds the user id, as that folder is
  // shared: user 1000 gets "/tmp/tavolinex-host-1000".
  if (root != nullptr && *root != '\0') return root;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/tavolinex-host";
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  return base + "/tavolinex-host-" + std::to_string(getuid());
}

std::string host_control_socket(const std::string& root) { return root + "/host.sock"; }

std::string host_interface_folder(const std::string& root, const Guid& interface_class) {
  return root + "/interfaces/" + guid_to_string(interface_class);
}

std::string host_store_folder(const std::string& root) { return root + "/store"; }

bool create_private_folder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The creation error is not consulted, since this check decides on what is there now.
  return make_folder_private(path);
}

bool make_folder_private(const std::string& path) {
  struct stat info {};
  // lstat does not follow a final link, so a link to a folder fails the directory test.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  return chmod(path.c_str(), 0700) == 0;
}

// Stops the build on a platform whose address size differs from the header's constant.
static_assert(kSocketAddressBytes == sizeof(sockaddr_un{}.sun_path));

bool fits_socket_path(const std::string& path) { return !path.empty() && path.size() < kSocketAddressBytes; }

std::string socket_path_too_long(const std::string& path) {
  return "socket path of " + std::to_string(path.size()) + " bytes passes the " + std::to_string(kSocketAddressBytes) +
         "-byte limit of a Unix socket address (a shorter TVLX_HOST_ROOT works): " + path;
}

}  // namespace tvlx::platform
