// Reports from several threads through the client library while a child is
// unplugged and plugged in again: every report either lands or fails as a
// dropped report, nothing hangs, and the host ends cleanly (under the
// sanitizer builds a data race or a memory error in the host or the driver
// makes it end with an error).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hid_client/hnvhidbus_contract.h"
#include "hid_test_support.h"

namespace tvlx::test {
namespace {

TEST(HidBusConcurrency, ReportsWhileAChildIsUnplugged) {
  HidLibrary library;
  ASSERT_TRUE(library.loaded());
  HidBusHost bus_host;
  ASSERT_TRUE(bus_host.start());
  ASSERT_EQ(library.init(), HNVHIDBUSLIB_SUCCESS);
  platform::DeviceHandle bus = open_bus();
  ASSERT_NE(bus, nullptr);

  constexpr int kReports = 300;
  std::atomic<int> unexpected{0};
  std::atomic<int> delivered{0};
  const auto check = [&](int result) {
    if (result == HNVHIDBUSLIB_SUCCESS) ++delivered;
    else if (result != HNVHIDBUSLIB_ERROR_IOCTL_FAILED) ++unexpected;
  };
  std::vector<std::thread> senders;
  senders.emplace_back([&] {
    for (int i = 0; i < kReports; ++i) {
      const HNVHIDBUSLIB_STYLUS_INPUT pen{0x11, static_cast<uint16_t>(i), 2, 3, 4, 5, 6};
      check(library.stylus(3, &pen));
    }
  });
  for (int t = 0; t < 2; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kReports; ++i) {
        const HNVHIDBUSLIB_TOUCH_INPUT touch{0x07, 1, static_cast<uint16_t>(i), 2, 0, 0, 0, 0, 1};
        check(library.touch(2, &touch));
      }
    });
  senders.emplace_back([&] {
    for (int i = 0; i < kReports; ++i) {
      const HNVHIDBUSLIB_KEYBOARD_INPUT keys{{0, 0, static_cast<uint8_t>(4 + i % 26), 0, 0, 0, 0, 0}, 0};
      check(library.keyboard(1, &keys));
    }
  });
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(bus_request(bus, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(2)), platform::STATUS_SUCCESS);
    ASSERT_TRUE(wait_for_hid_nodes(2));
    EXPECT_EQ(bus_request(bus, HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
                          plugin_record(2, 2, u"USB\\VID_1D02&PID_1714", u"HNVHIDTVLNATOUCH")),
              platform::STATUS_SUCCESS);
    ASSERT_TRUE(wait_for_hid_nodes(3));
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(delivered.load(), 0);
  // The children read on after all of it.
  const HNVHIDBUSLIB_KEYBOARD_INPUT keys{{0, 0, 0x04, 0, 0, 0, 0, 0}, 0};
  EXPECT_EQ(library.keyboard(1, &keys), HNVHIDBUSLIB_SUCCESS);

  platform::device_close(bus);
  library.cleanup();
  EXPECT_EQ(bus_host.host().stop(), 0);
}

}  // namespace
}  // namespace tvlx::test
