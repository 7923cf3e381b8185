// The host's WDM side with a small bus driver: the device stack and start,
// children enumerated into the tree, the HID class side reading descriptors
// and keeping transfers armed, reports through the bus interface, unplugging.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "mini_bus_driver.h"
#include "platform/device_io.h"
#include "platform/host_control.h"

namespace tvlx::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Runs every test against a private host of its own with the mini bus installed, and observes it
// from two sides: the device tree and the tab-separated test text the host answers to a control
// query. The fixture waits until the child has both transfers armed before it opens the bus
// interface, so a test starts from a settled state. Reports and the unplug then go in as control
// requests on that handle, and the tests read or poll the two views for their effect.
constexpr char kBusHardwareId[] = "root\\tvlx_minibus";
constexpr char kChild[] = "USB\\VID_1D02&PID_1712\\01";
constexpr char kHidChild[] = "HID\\VID_1D02&PID_1712\\01";

// Reads the tree afresh on each call, so it can be polled; nullopt means the node is not in the
// tree now.
std::optional<DeviceNode> node(const std::string& instance_id) {
  for (const auto& n : host_device_nodes())
    if (n.instance_id == instance_id) return n;
  return std::nullopt;
}

// A query that gives no answer becomes empty text, which callers can search without a check.
std::string test_text(const std::string& root) {
  return host_control_query(root, HOST_CONTROL_QUERY_TEST).value_or("");
}

// Waits (bounded) until the child has both transfers armed again.
bool armed_twice(const std::string& root) {
  // 500 tries with 5 ms between them bound the wait at about 2.5 s plus the queries' own time.
  for (int i = 0; i < 500; ++i) {
    // The newline closes the number, so a count such as 20 does not pass for 2.
    if (test_text(root).find(std::string("child\t") + kChild + "\t2\n") != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches would count as well.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MiniBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = host_.install("tvlx_minibus", TVLX_TEST_MINI_BUS, kBusHardwareId, "Mini Bus", "wdm");
    ASSERT_TRUE(host_.start());
    // Opening the interface earlier would let a test send reports while the child is still
    // starting.
    ASSERT_TRUE(armed_twice(host_.root()));
    const auto paths = device_interface_paths(kMiniBusInterface);
    ASSERT_EQ(paths.size(), 1u);
    handle_ = device_open(paths[0]);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // Null when SetUp stopped at a failed assertion, since TearDown still runs then, or when a
    // test closed the handle itself.
    if (handle_ != nullptr) device_close(handle_);
  }
  DeviceIoResult send_report(uint8_t key) {
    // The last 8 bytes are the report the test text later shows: key 0x04 gives 0200040000000000.
    // The first four hold 1 in little-endian order, the same value unplug sends as the serial.
    uint8_t packet[12] = {1, 0, 0, 0, 0x02, 0, key, 0, 0, 0, 0, 0};
    return device_io_control(handle_, MINI_BUS_IOCTL_REPORT, packet, sizeof packet, nullptr, 0);
  }
  DeviceIoResult unplug() {
    const uint32_t serial = 1;
    return device_io_control(handle_, MINI_BUS_IOCTL_UNPLUG, &serial, sizeof serial, nullptr, 0);
  }

  PrivateHost host_;
  // The instance id that install returned; the tree tests use it to find the bus and to check the
  // child's parent.
  std::string bus_;
  DeviceHandle handle_ = nullptr;
};

TEST_F(MiniBus, ChildrenAppearInTheTree) {
  const auto bus = node(bus_);
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->description, "Mini Bus");
  EXPECT_EQ(bus->problem, 0u);
  const auto child = node(kChild);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->parent_id, bus_);
  EXPECT_EQ(child->description, "MINIKEYBOARD01");
  EXPECT_EQ(child->hardware_ids, std::vector<std::string>{"USB\\VID_1D02&PID_1712"});
  EXPECT_EQ(child->compatible_ids, std::vector<std::string>{"USB\\CLASS_03"});
  const auto hid = node(kHidChild);
  ASSERT_TRUE(hid);
  // The chain is bus, USB child, HID child: the HID node hangs under the USB node, not directly
  // under the bus.
  EXPECT_EQ(hid->parent_id, kChild);
  EXPECT_EQ(hid->hardware_ids, std::vector<std::string>{"HID\\VID_1D02&PID_1712"});
}

TEST_F(MiniBus, DescriptorsAreReadAsTheChildAnswers) {
  const std::string text = test_text(host_.root());
  EXPECT_NE(text.find(std::string("descriptor\t") + kChild + "\tdevice\t1201000200000008021D1217400300000001\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("descriptor\t") + kChild +
                      "\tconfiguration\t0902220001010" "0A032090400000103000000092110010001223F0007058103400" "00A\n"),
            std::string::npos)
      << text;
  // This pattern has no closing newline, so only the start of the report descriptor is compared,
  // unlike the two above.
  EXPECT_NE(text.find(std::string("descriptor\t") + kChild + "\treport\t05010906A101"), std::string::npos);
}

TEST_F(MiniBus, ReportsReachTheArmedTransfers) {
  EXPECT_TRUE(send_report(0x04).ok());
  EXPECT_TRUE(send_report(0x05).ok());
  // Two reports can use up both armed transfers, so the third waits until both are armed again.
  ASSERT_TRUE(armed_twice(host_.root()));
  EXPECT_TRUE(send_report(0x06).ok());
  const std::string text = test_text(host_.root());
  // The keyboard's input report is 8 bytes: the HID side keeps exactly those.
  const std::string prefix = std::string("report\t") + kChild + "\t";
  const auto first = text.find(prefix + "0200040000000000\n");
  const auto second = text.find(prefix + "0200050000000000\n");
  const auto third = text.find(prefix + "0200060000000000\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  // Positions in the text stand for order: the reports must be kept in the order they were sent.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(MiniBus, UnpluggedChildLeavesAndReportsFail) {
  ASSERT_TRUE(unplug().ok());
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // Polled because the nodes may outlast the unplug request; both the USB node and the HID node
    // under it have to go.
    gone = !node(kChild) && !node(kHidChild);
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
  const auto result = send_report(0x04);
  EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(last_error(), ERROR_GEN_FAILURE);
  EXPECT_EQ(test_text(host_.root()).find("child\t"), std::string::npos);
  // A second unplug finds no child and has its own status, distinct from the one a report gets.
  EXPECT_EQ(unplug().status, STATUS_NO_SUCH_DEVICE);
}

// Reports from several threads while the child is unplugged under them:
// every call ends, the host stays up and stops cleanly.
TEST_F(MiniBus, ConcurrentReportsWhileUnplugging) {
  const auto paths = device_interface_paths(kMiniBusInterface);
  std::atomic<int> delivered{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // Each sender opens its own handle. t is captured by value because the loop changes it while
    // the threads run.
    senders.emplace_back([&, t] {
      DeviceHandle own = device_open(paths[0]);
      if (own == nullptr) return;
      for (int i = 0; i < 50; ++i) {
        // The key byte runs from 0 to 3 * 50 + 49 = 199, so it fits in a byte and no two reports
        // share one.
        uint8_t packet[12] = {1, 0, 0, 0, 0, 0, static_cast<uint8_t>(t * 50 + i), 0, 0, 0, 0, 0};
        if (device_io_control(own, MINI_BUS_IOCTL_REPORT, packet, sizeof packet, nullptr, 0).ok()) ++delivered;
      }
      device_close(own);
    });
  }
  std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(unplug().ok());
  for (auto& s : senders) s.join();
  // Counted after the joins, when delivered no longer changes. A report answered with success but
  // lost would leave kept smaller.
  const int kept = count_of(test_text(host_.root()), "report\t");
  EXPECT_EQ(kept, delivered.load());
  // Closed before the host stops, and set to null so that TearDown does not close it a second
  // time.
  device_close(handle_);
  handle_ = nullptr;
  EXPECT_EQ(host_.stop(), 0);
}

}  // namespace
}  // namespace tvlx::test
