// Who listens on a loopback TCP port: the owner of the listening socket as
// the system's socket table gives it (GetExtendedTcpTable's owner on
// Windows; /proc/net/tcp and tcp6 here).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tvlx::platform {

// The user owning the socket that listens on `port` for loopback
// connections; when several do (IPv4 and IPv6, or one per address), the
// first one not owned by this user or root, else the first. Nothing when
// none listens.
std::optional<uid_t> loopback_tcp_listener_owner(uint16_t port);

// Whether a listener on `port` exists and belongs to this user or root.
bool loopback_tcp_listener_trusted(uint16_t port);

}  // namespace tvlx::platform
