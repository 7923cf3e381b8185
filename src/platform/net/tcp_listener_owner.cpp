#include "platform/net/tcp_listener_owner.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tvlx::platform {

namespace {

constexpr char kListenState[] = "0A";
constexpr int kMaxLines = 100000;

bool trusted_uid(uid_t uid) { return uid == 0 || uid == geteuid(); }

// The local address of a table line, as the kernel prints it (hex, in the
// byte order of memory): loopback or "any" address of either family.
bool loopback_or_any(const std::string& hex) {
  if (hex.size() == 8) {
    // IPv4 in memory order: the first octet is the last two hex digits.
    return hex == "00000000" || hex.compare(6, 2, "7F") == 0;
  }
  if (hex.size() == 32) {
    static const std::string any(32, '0');
    if (hex == any) return true;
    if (hex == "00000000000000000000000001000000") return true;  // ::1
    // ::ffff:127.x.x.x
    return hex.compare(0, 16, "0000000000000000") == 0 && hex.compare(16, 8, "FFFF0000") == 0 &&
           hex.compare(30, 2, "7F") == 0;
  }
  return false;
}

// Adds the owners of the table's listeners on `port` to `found`.
void scan(const char* table, uint16_t port, std::optional<uid_t>& found) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  for (int n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    uid_t uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != kListenState) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    unsigned long local_port = 0;
    try {
      local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (local_port != port || !loopback_or_any(local.substr(0, colon))) continue;
    if (!found || (trusted_uid(*found) && !trusted_uid(uid))) found = uid;
  }
}

}  // namespace

std::optional<uid_t> loopback_tcp_listener_owner(uint16_t port) {
  std::optional<uid_t> found;
  scan("/proc/net/tcp", port, found);
  scan("/proc/net/tcp6", port, found);
  return found;
}

bool loopback_tcp_listener_trusted(uint16_t port) {
  const auto owner = loopback_tcp_listener_owner(port);
  return owner && trusted_uid(*owner);
}

}  // namespace tvlx::platform
