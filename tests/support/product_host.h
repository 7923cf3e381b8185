// A private platform host with both of the product's drivers installed and
// their devices up, for tests of code that needs the devices present (the
// core's start-up checks them). ProductHostEnvironment runs one for a whole
// test program; TVLX_HOST_ROOT points the program and its children at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/devices/host_fixture.h"

namespace tvlx::test {

// Installs the display driver and the HID bus driver, starts the host and
// waits until the bus's three HID devices are in its tree.
bool start_product_host(PrivateHost& host);

class ProductHostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  const std::string& root() const { return host_->root(); }

 private:
  std::unique_ptr<PrivateHost> host_;
};

// Points this process (and the processes it starts) at a host root where no
// host runs, as on a machine without the drivers, until the object goes.
class NoHostHere {
 public:
  NoHostHere();
  ~NoHostHere();

 private:
  TempFolder empty_;
  std::string previous_;
};

}  // namespace tvlx::test
