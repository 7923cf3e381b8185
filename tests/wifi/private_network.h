// A network of the test program's own for DNS-SD: the program runs itself
// again in private user, network, mount and process namespaces (unshare), brings
// up its loopback (127.0.0.N for the simulated tablets) and a veth pair
// for multicast, and starts a D-Bus system bus and an avahi-daemon of its
// own there (configs in a temporary folder; the daemon's /run and account
// entries come from private mounts). The core reaches the daemon through
// DBUS_SYSTEM_BUS_ADDRESS. Where no namespace can be had (a chroot CI
// root), the program runs where it is and the tests that need the network
// skip with the reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tvlx::test {

// Call first in main(): re-executes the program inside the namespaces
// (and does not return), or sets up the network there, or records why not.
void enter_private_network(int argc, char** argv);
// Empty when the private network and its avahi-daemon run; else why not.
const std::string& private_network_problem();

// Stops the daemons at the end of the program; their exit status must be 0.
class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void TearDown() override;
};

}  // namespace tvlx::test
