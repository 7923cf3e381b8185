/*
 * Announces a service over DNS-SD through avahi-publish child processes: start() ends any earlier
 * ones, publishes the host address if needed and then the service, and stop() ends both.
 */
#include "tools/tablet_sim/wifi_announce.h"

#include <algorithm>
#include <vector>

#include "tools/support/child_process.h"

namespace tvlx::sim {
namespace {

constexpr const char* kAvahiPublish = "/usr/bin/avahi-publish";

pid_t spawn(std::vector<std::string> args) {
  args.insert(args.begin(), kAvahiPublish);
  return tools::start_child(args);
}

}  // namespace

WifiAnnouncer::~WifiAnnouncer() { stop(); }

bool WifiAnnouncer::start(const std::string& name, const std::string& address, uint16_t port,
                          const std::string& host) {
  stop();
  std::vector<std::string> service = {"-s"};
  std::string h = host;
  const bool own_address = !address.empty() && address != "0.0.0.0";
  if (own_address && h.empty()) {
    h = "tvlx-tablet-" + address + ".local";
    std::replace(h.begin(), h.end(), '.', '-');
    h.replace(h.size() - 6, 6, ".local");
  }
  if (own_address) {
    // -R: no reverse record, so several simulated hosts may share an address.
    address_pid_ = spawn({"-a", "-R", h, address});
    if (address_pid_ == 0) return false;
  }
  if (!h.empty()) service.insert(service.end(), {"-H", h});
  service.insert(service.end(), {name, kTabletServiceType, std::to_string(port)});
  service_pid_ = spawn(service);
  if (service_pid_ == 0) {
    // Without the service the address record has no use, so a failed start leaves no publisher of
    // it behind.
    tools::stop_child(address_pid_);
    return false;
  }
  return true;
}

int WifiAnnouncer::stop() {
  const int service = tools::stop_child(service_pid_);
  const int address = tools::stop_child(address_pid_);
  return std::max(service, address);
}

}  // namespace tvlx::sim
