// The pen and touch screen placed on the monitor a tablet shows, through the
// platform host's raw-input devices and its record of where each device's
// input goes; the host's own checks of that request as a table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "display_client/vdispiddlib.h"
#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"
#include "platform/devices/raw_input.h"
#include "platform/host/input_placement.h"
#include "server_core/devices/display_mapping.h"
#include "server_core/devices/hid_manager.h"

namespace {

constexpr char kPen[] = "HID\\VID_1D02&PID_1715\\03&0000";
constexpr char kTouch[] = "HID\\VID_1D02&PID_1714\\02&0000";

std::string placement() {
  return tvlx::platform::host_control_query(tvlx::platform::host_root(),
                                            tvlx::platform::HOST_CONTROL_QUERY_INPUT_MAPPING)
      .value_or("no answer");
}

std::string both_on(uint32_t monitor) {
  const std::string id = std::to_string(monitor);
  return std::string(kTouch) + "\t" + id + "\n" + kPen + "\t" + id + "\n";
}

// Waits (bounded) until the host's topology has `count` monitors; the id of the last.
uint32_t wait_for_monitors(size_t count) {
  for (int i = 0; i < 3000; ++i) {
    const auto monitors = tvlx::platform::host_monitors();
    if (monitors.size() == count) return monitors.back().id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(DisplayMappingTest, PenAndTouchFollowTheDisplayShownAndLapseWithItsMonitor) {
  const uint32_t primary = wait_for_monitors(1);
  ASSERT_NE(primary, 0u);
  EXPECT_EQ(set_display_mapping_for_win8_or_greater(u"\\\\.\\DISPLAY1", 1), 0);
  EXPECT_EQ(placement(), both_on(primary));

  // Names that no monitor has leave the placement as it was: the comparison is exact.
  for (const char16_t* name : {u"\\\\.\\DISPLAY9", u"\\\\.\\display1", u"\\\\.\\DISPLAY1 ", u""}) {
    EXPECT_EQ(set_display_mapping_for_win8_or_greater(name, 1), TVLX_HID_RESULT_MONITOR_NOT_FOUND);
  }
  EXPECT_EQ(placement(), both_on(primary));

  TVLX_IDD_RESOLUTION_LIST list{};
  list.count = 1;
  list.entries[0] = {1366, 1024, 1, 120};
  ASSERT_EQ(idd_set_resolution_list(1, &list), 0);
  ASSERT_EQ(idd_connect(1), 0);
  const uint32_t virtual_monitor = wait_for_monitors(2);
  ASSERT_NE(virtual_monitor, 0u);
  // Another app type's devices are not this system's: nothing is mapped.
  EXPECT_EQ(set_display_mapping_for_win8_or_greater(u"\\\\.\\DISPLAY2", 0), 0);
  EXPECT_EQ(placement(), both_on(primary));
  EXPECT_EQ(set_display_mapping_for_win8_or_greater(u"\\\\.\\DISPLAY2", 1), 0);
  EXPECT_EQ(placement(), both_on(virtual_monitor));

  ASSERT_EQ(idd_disconnect(1), 0);
  ASSERT_EQ(wait_for_monitors(1), primary);
  EXPECT_EQ(placement(), "");
  EXPECT_EQ(set_display_mapping_for_win8_or_greater(u"\\\\.\\DISPLAY2", 1), TVLX_HID_RESULT_MONITOR_NOT_FOUND);
}

TEST(DisplayMappingTest, DevicesAreFoundByTheirHardwareIdInTheirInterfacePath) {
  std::string path;
  ASSERT_TRUE(get_hid_device_interface_string("VID_1D02&PID_1715", path, 1024));
  EXPECT_EQ(path, "\\\\?\\hid#vid_1d02&pid_1715#03&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  ASSERT_TRUE(get_hid_device_interface_string("vid_1d02&pid_1712", path, 10));
  EXPECT_EQ(path, "\\\\?\\hid#vi");
  EXPECT_FALSE(get_hid_device_interface_string("VID_1D02&PID_1716", path, 1024));

  const uint64_t pen = get_hid_device_handle("VID_1D02&PID_1715");
  const uint64_t touch = get_hid_device_handle("VID_1D02&PID_1714");
  const uint64_t keyboard = get_hid_device_handle("VID_1D02&PID_1712");
  EXPECT_NE(pen, 0u);
  EXPECT_NE(touch, 0u);
  EXPECT_NE(keyboard, 0u);
  EXPECT_NE(pen, touch);
  EXPECT_NE(pen, keyboard);
  EXPECT_EQ(get_hid_device_handle("VID_1D02&PID_1716"), 0u);
  EXPECT_EQ(pen, get_hid_device_handle("VID_1D02&PID_1715"));  // stable while present
}

// The system's side of the request: only a started HID collection goes on
// a monitor that is present.
TEST(DisplayMappingTest, TheSystemRefusesWhatIsNotThere) {
  tvlx::host::DeviceTree tree;
  tvlx::platform::DeviceNode usb;
  usb.instance_id = "USB\\VID_1D02&PID_1715\\03";
  usb.parent_id = tvlx::platform::kRootInstanceId;
  ASSERT_TRUE(tree.add(usb));
  tree.set_started(usb.instance_id, "HidUsb");
  tvlx::platform::DeviceNode hid = usb;
  hid.instance_id = kPen;
  hid.parent_id = usb.instance_id;
  ASSERT_TRUE(tree.add(hid));
  tvlx::platform::DeviceNode stopped = hid;
  stopped.instance_id = kTouch;
  ASSERT_TRUE(tree.add(stopped));
  tree.set_started(kPen, "HidClass");
  tvlx::host::DisplayTopology topology({1920, 1080, 60, true});

  tvlx::host::InputPlacement placement(tree, topology);
  const std::string pen = kPen;
  const struct {
    std::string request;
    bool accepted;
  } cases[] = {
      {pen + "\t1", true},
      {pen + "\t2", false},                         // no such monitor
      {pen + "\t0", false},
      {std::string(kTouch) + "\t1", false},          // not started
      {usb.instance_id + "\t1", false},              // not a HID collection
      {"HID\\VID_1D02&PID_1799\\09&0000\t1", false},  // not in the tree
      {pen + "\t", false},
      {pen + "\t1x", false},
      {pen + "\t-1", false},
      {pen + "\t99999999999", false},
      {pen + " 1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(placement.assign(c.request) == tvlx::platform::STATUS_SUCCESS, c.accepted);
  }
  EXPECT_EQ(placement.text(), pen + "\t1\n");
  const uint32_t second = topology.add_indirect({{1366, 1024, 120, true}}, {});
  EXPECT_EQ(placement.assign(pen + "\t" + std::to_string(second)), tvlx::platform::STATUS_SUCCESS);
  topology.remove(second);
  EXPECT_EQ(placement.text(), "");
}

}  // namespace
