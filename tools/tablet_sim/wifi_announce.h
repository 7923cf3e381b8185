// The simulated tablet's DNS-SD announcement, as the app makes it on a
// network: the tablet app's service under an instance name, pointing at the
// control port, published through the avahi-daemon of the machine with
// Debian's avahi-publish (one process for the service, one for the host
// name's address when the tablet listens on an address of its own).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tvlx::sim {

constexpr const char* kTabletServiceType = "_tvlna_vido._tcp";

class WifiAnnouncer {
 public:
  WifiAnnouncer() = default;
  ~WifiAnnouncer();
  WifiAnnouncer(const WifiAnnouncer&) = delete;
  WifiAnnouncer& operator=(const WifiAnnouncer&) = delete;

  // Announces `name` at `address`:`port`, on the host `host` (a .local
  // name; made from the address when empty). With an address, the host name
  // is published with it; with none (or 0.0.0.0) the service goes on `host`
  // as it is published elsewhere, or on the machine's own name and
  // addresses when `host` is empty too. False when avahi-publish cannot be
  // started.
  bool start(const std::string& name, const std::string& address, uint16_t port, const std::string& host = "");
  // Withdraws the announcement (SIGTERM to the publishers). Returns the
  // worst exit status of them: 0 when both quit cleanly.
  int stop();
  bool running() const { return service_pid_ > 0; }

 private:
  pid_t address_pid_ = 0;
  pid_t service_pid_ = 0;
};

}  // namespace tvlx::sim
