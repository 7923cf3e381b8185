// The HID manager through the real client library and bus driver: mapped
// pen, touch and keyboard records arrive at the bus children as reports.
#include <gtest/gtest.h>

#include <cstring>

#include "hid_client/hnvhidbus_contract.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"
#include "server_core/devices/hid_manager.h"
#include "server_core/devices/input_mapping.h"
#include "tests/hid/hid_test_support.h"

namespace {

// The index fixes the order of the bus children: keyboard first, then touch, then pen. The three
// names must follow kChildInstances if that order changes, or reports will be looked for at the
// wrong child.
const std::string kKeyboard = tvlx::test::kChildInstances[0];
const std::string kTouch = tvlx::test::kChildInstances[1];
const std::string kPen = tvlx::test::kChildInstances[2];

// Starts the connection manager and then the HID manager for each test, and takes them down in
// reverse. RefusalsByAppTypeRecordAndConnectionManager cleans both up itself, so TearDown then
// runs both cleanups a second time, and they have to accept that.
class HidManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
    ASSERT_EQ(tvlx_server_core_hid_manager_init(), 0);
    // The run needs TVLX_HOST_ROOT in its environment. report_arrives looks for the children's
    // records under this root.
    root_ = std::getenv("TVLX_HOST_ROOT");
  }
  void TearDown() override {
    tvlx_server_core_hid_manager_cleanup();
    tvlx_server_core_connection_manager_cleanup();
  }
  // Waits (bounded) for the child's input report with these bytes.
  bool report_arrives(const std::string& child, const std::vector<uint8_t>& report) {
    // At most 500 looks with 2 ms between them, so a missing report costs at least a second before
    // the test fails. Each look goes through the child's whole record list and wants the exact
    // bytes, so an equal report from an earlier step would match at once.
    for (int i = 0; i < 500; ++i) {
      for (const auto& r : tvlx::test::hid_records_of(root_, child, "input")) {
        if (r.bytes == report) return true;
      }
      usleep(2000);
    }
    return false;
  }
  std::string root_;
};

// Copies the object as it lies in memory, any padding included, so the struct's layout has to be
// the layout of the report it is compared with.
std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + n};
}

TEST_F(HidManagerTest, RangesComeFromTheLibraryWithoutTwist) {
  TVLX_STYLUS_BOUNDARY stylus{};
  ASSERT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(&stylus), 0);
  HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO library{};
  ASSERT_EQ(hnvhidbuslib_hid_get_stylus_boundary_infomation(&library), 0);
  // The unary plus hands EXPECT_EQ a plain integer instead of a reference to the member, which
  // matters if the member is packed.
  EXPECT_EQ(+stylus.x_max, library.x_max);
  EXPECT_EQ(+stylus.pressure_max, library.pressure_max);
  EXPECT_EQ(+stylus.y_tilt_max, library.y_tilt_max);
  EXPECT_EQ(+stylus.x_tilt_min, library.x_tilt_min);
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO touch{};
  ASSERT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary(&touch), 0);
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO library_touch{};
  ASSERT_EQ(hnvhidbuslib_hid_get_touch_boundary_infomation(&library_touch), 0);
  // Both sides are the same struct here, so the bytes can be compared whole; the stylus ranges use
  // two different types and are compared field by field.
  EXPECT_EQ(std::memcmp(&touch, &library_touch, sizeof(touch)), 0);
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(nullptr), TVLX_HID_RESULT_NULL_RECORD);
}

// Each scaling mode's mapped position reaches the pen child as its report.
TEST_F(HidManagerTest, MappedPenPositionsReachThePenChild) {
  TVLX_DISPLAY_INFO shown{};
  shown.aw = 1024;
  shown.ah = 768;
  shown.target_info_count = 1;
  shown.targets[0].prefered_width = 1920;
  shown.targets[0].preferred_height = 1080;
  struct Case {
    uint16_t scaling;
    InputPosition in, expected;
  };
  // The picture is 1024x768 on a 1920x1080 display. Mode 1 scales it to 1440x1080, which leaves
  // 240 pixels at each side: 240 / 1920 of 32768 is 4096. Mode 2 keeps its size, which leaves 448
  // pixels: 448 / 1920 of 32768 is 7645 after truncation, and y likewise gets an offset of 156 /
  // 1080.
  const Case cases[] = {{0, {100, 200}, {100, 200}}, {1, {0, 100}, {4096, 100}}, {2, {0, 5}, {7645, 4736}}};
  uint16_t pressure = 1000;
  for (const auto& c : cases) {
    const InputPosition p = update_input_position(shown, c.scaling, 4, c.in);
    // Only x is checked here. A wrong y shows below, because the report is built from the expected
    // position and not from p.
    ASSERT_EQ(p.x, c.expected.x);
    // The 77 is the twist. It is nonzero so that it would show in the report if it were passed on.
    HNVHIDBUSLIB_STYLUS_INPUT in{0x11, p.x, p.y, pressure, 77, -300, 450};
    ASSERT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(&in, 1), 0);
    // Twist is never passed on.
    const HNVHID_STYLUS_REPORT report{1, 0x11, c.expected.x, c.expected.y, pressure, -300, 450, 0};
    EXPECT_TRUE(report_arrives(kPen, bytes_of(&report, sizeof(report)))) << c.scaling;
    ++pressure;  // every case a new report
  }
}

TEST_F(HidManagerTest, TouchAndKeyboardReachTheirChildren) {
  const HNVHIDBUSLIB_TOUCH_INPUT touch{0x07, 1, 1000, 2000, 0x06, 2, 3000, 4000, 2};
  ASSERT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_touch_input(&touch, 1), 0);
  // The touch report is a leading byte 1 followed by the record unchanged. The keyboard report
  // further down has no such byte: it is the eight key bytes alone, without the record's last
  // field.
  std::vector<uint8_t> touch_report = {1};
  const auto body = bytes_of(&touch, sizeof(touch));
  touch_report.insert(touch_report.end(), body.begin(), body.end());
  EXPECT_TRUE(report_arrives(kTouch, touch_report));

  const HNVHIDBUSLIB_KEYBOARD_INPUT key{{0x02, 0, 0x04, 0, 0, 0, 0, 0}, 0};
  ASSERT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_keyboard_input(&key), 0);
  EXPECT_TRUE(report_arrives(kKeyboard, {0x02, 0, 0x04, 0, 0, 0, 0, 0}));
}

TEST_F(HidManagerTest, RefusalsByAppTypeRecordAndConnectionManager) {
  const HNVHIDBUSLIB_STYLUS_INPUT pen{0x10, 1, 1, 0, 0, 0, 0};
  const HNVHIDBUSLIB_TOUCH_INPUT touch{};
  const HNVHIDBUSLIB_KEYBOARD_INPUT key{};
  // App type 0: the library refuses pen and touch; the keyboard still passes.
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(&pen, 0), TVLX_HID_RESULT_CALL_FAILED);
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_touch_input(&touch, 0), TVLX_HID_RESULT_CALL_FAILED);
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_keyboard_input(&key), 0);
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(nullptr, 1), TVLX_HID_RESULT_NULL_RECORD);
  tvlx_server_core_connection_manager_cleanup();
  // The record is valid and the app type is 1, so the missing connection manager is the only
  // reason left to refuse. The HID manager must still be up at this point, or the result could not
  // be told from the NO_FUNCTION case that follows.
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(&pen, 1),
            TVLX_HID_RESULT_NO_CONNECTION_MANAGER);
  tvlx_server_core_hid_manager_cleanup();
  EXPECT_EQ(tvlx_server_core_hid_manager_hnvhidbuslib_transfer_keyboard_input(&key), TVLX_HID_RESULT_NO_FUNCTION);
}

}  // namespace
