// Reports from several threads through the client library while a child is
// unplugged and plugged in again: every report either lands or fails as a
// dropped report, nothing hangs, and the host ends cleanly (under the
// sanitizer builds a data race or a memory error in the host or the driver
// makes it end with an error).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "hid_client/hnvhidbus_contract.h"
#include "hid_test_support.h"
#include "platform/devices/host_control.h"

namespace tvlx::test {
namespace {

using namespace std::chrono_literals;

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

// Hostile traffic on the bus from several handles: every code, lengths
// around the records' sizes, random bytes, while children are unplugged and
// plugged in and the system sleeps and wakes. The bus answers every request,
// the host ends clean, and the children read on afterwards.
TEST(HidBusConcurrency, HostileTrafficUnplugsAndPowerCycles) {
  HidBusHost bus_host;
  ASSERT_TRUE(bus_host.start());
  std::atomic<bool> stop{false};
  std::atomic<int> unanswered{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t)
    senders.emplace_back([&, t] {
      platform::DeviceHandle bus = open_bus();
      if (bus == nullptr) {
        ++unanswered;
        return;
      }
      std::mt19937 random(1234 + t);
      const uint32_t lengths[] = {0, 1, 3, 4, 5, 11, 12, 13, 17, 18, 19, 2267, 2268, 2269, 4096};
      for (int i = 0; i < 400 && !stop; ++i) {
        const uint32_t code = hnvhidbus_ctl_code(random() % 8);
        std::vector<uint8_t> input(lengths[random() % std::size(lengths)]);
        for (auto& byte : input) byte = static_cast<uint8_t>(random());
        // Serials that name real children now and then; never 0, which would take them all.
        if (input.size() >= 4) input[0] = static_cast<uint8_t>(1 + random() % 4), input[1] = input[2] = input[3] = 0;
        std::vector<uint8_t> output(random() % 64);
        const auto result = platform::device_io_control(bus, code, input.data(), static_cast<uint32_t>(input.size()),
                                                        output.data(), static_cast<uint32_t>(output.size()), 10s);
        if (result.status == platform::STATUS_IO_TIMEOUT) ++unanswered;
      }
      platform::device_close(bus);
    });
  platform::DeviceHandle control = open_bus();
  ASSERT_NE(control, nullptr);
  for (int round = 0; round < 6; ++round) {
    bus_request(control, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(1 + round % 3));
    platform::host_control_query(bus_host.root(), platform::HOST_CONTROL_POWER_CYCLE, bus_host.bus_instance());
    const uint32_t serial = 1 + round % 3;
    bus_request(control, HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
                plugin_record(serial, serial, u"USB\\VID_1D02&PID_1712", u"HNVHIDKEYBOARD"));
  }
  stop = true;
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(unanswered.load(), 0);
  // Whatever the senders plugged in or out, the bus starts over with its three children.
  const platform::NtStatus unplugged = bus_request(control, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(0));
  EXPECT_TRUE(unplugged == platform::STATUS_SUCCESS || unplugged == platform::STATUS_NO_SUCH_DEVICE) << unplugged;
  ASSERT_TRUE(wait_for_hid_nodes(0));
  const char16_t* ids[] = {u"USB\\VID_1D02&PID_1712", u"USB\\VID_1D02&PID_1714", u"USB\\VID_1D02&PID_1715"};
  const char16_t* names[] = {u"HNVHIDKEYBOARD", u"HNVHIDTVLNATOUCH", u"HNVHIDTVLNASTYLUS"};
  // An unplugged child keeps its serial until the system has removed it.
  for (uint32_t serial = 1; serial <= 3; ++serial) {
    platform::NtStatus plugged = platform::STATUS_UNSUCCESSFUL;
    for (int i = 0; i < 500 && plugged != platform::STATUS_SUCCESS; ++i) {
      plugged = bus_request(control, HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
                            plugin_record(serial, serial, ids[serial - 1], names[serial - 1]));
      if (plugged != platform::STATUS_SUCCESS) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(plugged, platform::STATUS_SUCCESS) << serial;
  }
  ASSERT_TRUE(wait_for_hid_nodes(3));
  std::vector<uint8_t> keys = {1, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0};
  platform::NtStatus delivered = platform::STATUS_UNSUCCESSFUL;
  for (int i = 0; i < 200 && delivered != platform::STATUS_SUCCESS; ++i) {
    delivered = bus_request(control, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keys);
    if (delivered != platform::STATUS_SUCCESS) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(delivered, platform::STATUS_SUCCESS);
  platform::device_close(control);
  EXPECT_EQ(bus_host.host().stop(), 0) << bus_host.host().output();
}

}  // namespace
}  // namespace tvlx::test
