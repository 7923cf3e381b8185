/*
 * Brings up a private platform host with both drivers for a test program, or hides a running one
 * by redirecting TVLX_HOST_ROOT for the life of an object. The environment object owns the host
 * from SetUp to TearDown, and start_product_host installs the drivers into it before starting it.
 */
#include "tests/support/product_host.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/devices/host_control.h"

namespace tvlx::test {

bool start_product_host(PrivateHost& host) {
  host.install("Tavolinex_vdispidd", TVLX_DISPLAY_DRIVER, "root\\Tavolinex_vdispidd", "Tavolinex Virtual Display");
  host.install("Tavolinex_vhidbus", TVLX_HID_DRIVER, "root\\Tavolinex_vhidbus", "Tavolinex Virtual HID Bus", "wdm");
  if (!host.start()) return false;
  // The bus announces its children from its own thread after it starts.
  for (int attempt = 0; attempt < 500; ++attempt) {
    // A query can come back empty; that try simply counts as not ready.
    const auto devices = platform::host_control_query(host.root(), platform::HOST_CONTROL_QUERY_DEVICES);
    if (devices && devices->find("HID\\VID_1D02&PID_1712") != std::string::npos &&
        devices->find("HID\\VID_1D02&PID_1714") != std::string::npos &&
        devices->find("HID\\VID_1D02&PID_1715") != std::string::npos) {
      return true;
    }
    // 500 tries with 10 ms between them allow about 5 seconds, plus the time of the queries,
    // before the start counts as failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ProductHostEnvironment::SetUp() {
  host_ = std::make_unique<PrivateHost>();
  ASSERT_TRUE(start_product_host(*host_)) << "the platform host with both drivers did not start";
}

void ProductHostEnvironment::TearDown() {
  EXPECT_EQ(host_->stop(), 0) << "the platform host did not end cleanly";
  host_.reset();
}

NoHostHere::NoHostHere() {
  const char* root = std::getenv("TVLX_HOST_ROOT");
  previous_ = root != nullptr ? root : "";
  setenv("TVLX_HOST_ROOT", empty_.path().c_str(), 1);
}

NoHostHere::~NoHostHere() {
  // An unset and an empty variable are both saved as an empty string, so both end up unset here.
  if (previous_.empty()) {
    unsetenv("TVLX_HOST_ROOT");
  } else {
    setenv("TVLX_HOST_ROOT", previous_.c_str(), 1);
  }
}

}  // namespace tvlx::test
