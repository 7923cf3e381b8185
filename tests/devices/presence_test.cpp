// The presence checks over the platform host's device tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/device_presence/device_presence.h"
#include "common/log/logger.h"
#include "hid_client/hnvhidbus_contract.h"
#include "host_fixture.h"
#include "platform/devices/device_io.h"
#include "platform/devices/device_nodes.h"
#include "platform/devices/driver_store.h"
#include "platform/files/known_folders.h"

namespace tvlx::test {
namespace {

using namespace platform;

constexpr char kDisplayHardwareId[] = "root\\Tavolinex_vdispidd";

// Tests install packages, and disable devices where needed, before host_.start(). logs_ is
// declared before host_, so the host is stopped by its destructor while the log folder still
// exists.
class Presence : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override has to be in place before log_set_path() resolves the folder, or the log would
    // go to the user's own.
    set_known_folder_override(KnownFolder::LocalAppData, logs_.path());
    log_set_path(KnownFolder::LocalAppData, nullptr);
  }
  // The log is drained before its folder goes.
  void TearDown() override { log_release(); }
  // The lines logged so far (the logger is drained first).
  std::wstring log() {
    log_release();
    // Reads the files from their beginning each time, so a later call returns the earlier lines
    // too.
    return read_logs(logs_.path());
  }
  // The description varies because the display check looks the device up by it, not by hardware
  // id.
  void install_display(const std::string& description) {
    host_.install("Tavolinex_vdispidd", TVLX_DISPLAY_DRIVER, kDisplayHardwareId, description);
  }

  void install_bus() {
    host_.install("Tavolinex_vhidbus", TVLX_HID_DRIVER, "root\\Tavolinex_vhidbus",
                  "Tavolinex Virtual HID Bus", "wdm");
  }
  // The bus announces its children from its own thread after it starts.
  int hid_check_once_settled() {
    // Starts as a failure so that the loop runs at least once. It tries up to 500 times with 10 ms
    // between tries, about five seconds plus the checks themselves, and returns the last state.
    int state = DIAGNOSTIC_STATE_FAILURE;
    for (int attempt = 0; attempt < 500 && state != DIAGNOSTIC_STATE_SUCCESS; ++attempt) {
      if (attempt > 0) usleep(10000);
      state = DiagnosticHidDevice(0);
    }
    return state;
  }

  TempFolder logs_;
  PrivateHost host_;
};

TEST_F(Presence, BothDriversInstalledAndStarted) {
  install_display("Tavolinex Virtual Display");
  install_bus();
  ASSERT_TRUE(host_.start());
  EXPECT_EQ(DiagnosticDisplpayDevice(0), DIAGNOSTIC_STATE_SUCCESS);
  EXPECT_EQ(hid_check_once_settled(), DIAGNOSTIC_STATE_SUCCESS);
  // The pen shows up twice, as a USB device and as the HID device on it, with the same vendor and
  // product.
  for (const wchar_t* id : {L"USB\\VID_1D02&PID_1715", L"HID\\VID_1D02&PID_1715"}) {
    EXPECT_TRUE(ExistDevice(id, DEVICE_PROPERTY_HARDWARE_ID)) << id;
  }
}

TEST_F(Presence, DisabledBusHasNoChildren) {
  install_bus();
  // The first device of a hardware id gets instance 0000, so its instance id can be written out
  // here.
  ASSERT_TRUE(store_set_root_device_disabled(host_.root(), "ROOT\\Tavolinex_vhidbus\\0000", true));
  ASSERT_TRUE(host_.start());
  EXPECT_EQ(DiagnosticHidDevice(0), DIAGNOSTIC_STATE_FAILURE);
  // The failure alone could also mean children not yet announced; code 22, a disabled device,
  // shows that the check stopped at the bus itself.
  EXPECT_NE(log().find(L"Diagnostic DeviceNode - devnode problem code is 22"), std::wstring::npos);
}

TEST_F(Presence, DisplayFoundWhateverTheCase) {
  install_display("TAVOLINEX VIRTUAL DISPLAY");
  ASSERT_TRUE(host_.start());
  EXPECT_EQ(DiagnosticDisplpayDevice(0), DIAGNOSTIC_STATE_SUCCESS);
  // The stored text is upper case and the lookup lower case; the next line does the reverse for
  // the hardware id.
  EXPECT_TRUE(ExistDevice(L"tavolinex virtual display", DEVICE_PROPERTY_DESCRIPTION));
  EXPECT_TRUE(ExistDevice(L"ROOT\\TAVOLINEX_VDISPIDD", DEVICE_PROPERTY_HARDWARE_ID));
  // The description is not a hardware id, nor the other way round.
  EXPECT_FALSE(ExistDevice(L"Tavolinex Virtual Display", DEVICE_PROPERTY_HARDWARE_ID));
  EXPECT_FALSE(ExistDevice(L"root\\Tavolinex_vdispidd", DEVICE_PROPERTY_DESCRIPTION));
}

TEST_F(Presence, DisabledDisplayHasAProblem) {
  install_display("Tavolinex Virtual Display");
  ASSERT_TRUE(store_set_root_device_disabled(host_.root(), "ROOT\\Tavolinex_vdispidd\\0000", true));
  ASSERT_TRUE(host_.start());
  EXPECT_EQ(DiagnosticDisplpayDevice(0), DIAGNOSTIC_STATE_FAILURE);
  EXPECT_NE(log().find(L"[DEVICE:ERROR]"), std::wstring::npos);
  EXPECT_NE(log().find(L"Diagnostic DeviceNode - devnode problem code is 22"), std::wstring::npos);
}

TEST_F(Presence, MissingDevicesFail) {
  // Installed without its package: the node exists but has no description.
  store_add_root_device(host_.root(), kDisplayHardwareId);
  ASSERT_TRUE(host_.start());
  // With no description to match, this check reports the device as not found and never gets to its
  // problem code.
  EXPECT_EQ(DiagnosticDisplpayDevice(0), DIAGNOSTIC_STATE_FAILURE);
  EXPECT_NE(log().find(L"Diagnostic DeviceNode - do not found device Tavolinex Virtual Display"), std::wstring::npos);
  // Found by hardware id, but it reports the missing driver.
  EXPECT_FALSE(ExistDevice(L"root\\Tavolinex_vdispidd", DEVICE_PROPERTY_HARDWARE_ID));
  // Code 28 means that no driver is installed for the device.
  EXPECT_NE(log().find(L"Diagnostic DeviceNode - devnode problem code is 28"), std::wstring::npos);
  // No bus: the HID check stops at its first lookup.
  EXPECT_EQ(DiagnosticHidDevice(0), DIAGNOSTIC_STATE_FAILURE);
  EXPECT_NE(log().find(L"Diagnostic DeviceNode - do not found device Tavolinex Virtual HID Bus"), std::wstring::npos);
  // A line naming a child would show that the check went on after the bus was not found.
  EXPECT_EQ(log().find(L"do not found device USB\\VID_1D02&PID_1712"), std::wstring::npos);
}

// The bus alone is not enough: with the pen unplugged the check finds the
// bus, the keyboard and the touch screen, and fails at the pen.
TEST_F(Presence, BusWithoutThePenFails) {
  install_bus();
  ASSERT_TRUE(host_.start());
  // The pen must have been seen once, or a later failure could just mean that it had not arrived
  // yet.
  ASSERT_EQ(hid_check_once_settled(), DIAGNOSTIC_STATE_SUCCESS);
  const auto paths = device_interface_paths(GUID_DEVINTERFACE_HNVHIDBUS);
  ASSERT_EQ(paths.size(), 1u);
  DeviceHandle bus = device_open(paths[0]);
  ASSERT_NE(bus, nullptr);
  // The request takes the input type as a u32, so it is passed by address with its size.
  const uint32_t pen = HNVHIDBUSLIB_INPUT_TYPE_STYLUS;
  ASSERT_TRUE(device_io_control(bus, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, &pen, sizeof pen, nullptr, 0).ok());
  device_close(bus);
  int state = DIAGNOSTIC_STATE_SUCCESS;
  // The reverse of hid_check_once_settled(): it starts from success and polls until the removal
  // becomes visible, for 500 tries at most.
  for (int attempt = 0; attempt < 500 && state == DIAGNOSTIC_STATE_SUCCESS; ++attempt) {
    if (attempt > 0) usleep(10000);
    state = DiagnosticHidDevice(0);
  }
  EXPECT_EQ(state, DIAGNOSTIC_STATE_FAILURE);
  // Read once so that the three searches look at the same text.
  const std::wstring lines = log();
  EXPECT_NE(lines.find(L"do not found device USB\\VID_1D02&PID_1715"), std::wstring::npos);
  EXPECT_EQ(lines.find(L"do not found device USB\\VID_1D02&PID_1714"), std::wstring::npos);
  EXPECT_EQ(lines.find(L"do not found device Tavolinex Virtual HID Bus"), std::wstring::npos);
}

TEST_F(Presence, NoHostMeansNoDevices) {
  EXPECT_EQ(DiagnosticDisplpayDevice(0), DIAGNOSTIC_STATE_FAILURE);
  EXPECT_EQ(DiagnosticHidDevice(0), DIAGNOSTIC_STATE_FAILURE);
  DEVINST root = 0, child = 0;
  // The root node can be located even without a host; it just has no child and no sibling.
  ASSERT_EQ(cm_locate_root(&root), CR_SUCCESS);
  EXPECT_EQ(cm_get_child(&child, root), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(cm_get_sibling(&child, root), CR_NO_SUCH_DEVNODE);
}

TEST_F(Presence, ConfigurationManagerWalk) {
  install_display("Tavolinex Virtual Display");
  // Has no package, so it serves below as the node without a description and with an install
  // problem.
  store_add_root_device(host_.root(), "root\\second");
  ASSERT_TRUE(host_.start());
  DEVINST root = 0, first = 0, second = 0, none = 0;
  ASSERT_EQ(cm_locate_root(&root), CR_SUCCESS);
  ASSERT_EQ(cm_get_child(&first, root), CR_SUCCESS);
  ASSERT_EQ(cm_get_sibling(&second, first), CR_SUCCESS);
  // The walk ends with the same code in both directions: after the last sibling and below a device
  // without children.
  EXPECT_EQ(cm_get_sibling(&none, second), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(cm_get_child(&none, first), CR_NO_SUCH_DEVNODE);

  uint32_t length = 0;
  // A null buffer only asks for the size, which comes back in bytes through length.
  ASSERT_EQ(cm_get_property(first, CM_DRP_HARDWAREID, nullptr, &length), CR_BUFFER_SMALL);
  // One id, its terminator and the list's.
  EXPECT_EQ(length, (std::wstring(L"root\\Tavolinex_vdispidd").size() + 2) * sizeof(wchar_t));
  // Filled with x so that both terminators must have been written by the call. The id has 23
  // characters, which makes 25 with them, or 100 bytes with a four-byte wchar_t.
  std::wstring ids(length / sizeof(wchar_t), L'x');
  // One character short, 96 bytes instead of 100, must be refused and not cut off. A separate
  // variable keeps length intact for the real call.
  uint32_t short_length = length - sizeof(wchar_t);
  EXPECT_EQ(cm_get_property(first, CM_DRP_HARDWAREID, ids.data(), &short_length), CR_BUFFER_SMALL);
  ASSERT_EQ(cm_get_property(first, CM_DRP_HARDWAREID, ids.data(), &length), CR_SUCCESS);
  // The explicit size makes the comparison include the two trailing zeros, where a plain literal
  // would end at the first.
  EXPECT_EQ(ids, std::wstring(L"root\\Tavolinex_vdispidd\0\0", ids.size()));
  EXPECT_EQ(cm_get_property(second, CM_DRP_DEVICEDESC, nullptr, &length), CR_NO_SUCH_VALUE);

  uint32_t status = 0, problem = 0;
  ASSERT_EQ(cm_get_status(&status, &problem, second), CR_SUCCESS);
  EXPECT_EQ(problem, CM_PROB_FAILED_INSTALL);
  // A handle from a look long gone is refused, not misread.
  for (int i = 0; i < 10; ++i) cm_locate_root(&none);
  // first belongs to the look taken at the start of the test, and ten newer ones have followed
  // since.
  EXPECT_EQ(cm_get_status(&status, &problem, first), CR_INVALID_DEVNODE);
}

}  // namespace
}  // namespace tvlx::test
