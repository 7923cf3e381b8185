// Where the platform host keeps its state: one root folder per host, so
// every test can run a private one. TVLX_HOST_ROOT names it; the default is
// "tavolinex-host" under $XDG_RUNTIME_DIR (else under the temp folder, per user).
#pragma once

#include <cstddef>
#include <string>

#include "platform/system/guid.h"

namespace tvlx::platform {

std::string host_root();
// The host's control socket (queries of the device tree and the topology).
std::string host_control_socket(const std::string& root);
// The folder of one interface class; each socket in it is one enabled interface.
std::string host_interface_folder(const std::string& root, const Guid& interface_class);
// Installed driver packages and the root-enumerated devices (driver_store.h).
std::string host_store_folder(const std::string& root);

// Creates the folder (and parents) and makes it 0700; false when it is not
// a folder of this user afterwards.
bool create_private_folder(const std::string& path);
// The same for a folder that must exist already: false when it is missing,
// a link, or not this user's; otherwise made 0700.
bool make_folder_private(const std::string& path);

// A Unix socket address holds 108 bytes, the closing NUL included, so a
// socket's path has at most 107.
inline constexpr size_t kSocketAddressBytes = 108;
bool fits_socket_path(const std::string& path);
// The line that says why a socket cannot be made at `path` (too long).
std::string socket_path_too_long(const std::string& path);

}  // namespace tvlx::platform
