// The client library as the core uses it, loaded by path in this process,
// against the bus driver in a private host process: the reports it builds
// from the core's records, its results, and its behaviour with no host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "hid_test_support.h"
#include "platform/process/process.h"

namespace tvlx::test {
namespace {

using namespace std::chrono_literals;

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class HidLibraryOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded());
    ASSERT_TRUE(bus_host_.start());
    ASSERT_EQ(library_.init(), HNVHIDBUSLIB_SUCCESS);
  }
  void TearDown() override {
    library_.cleanup();
    EXPECT_EQ(bus_host_.host().stop(), 0);
  }

  std::string last_input(int child) {
    const auto records = hid_records_of(bus_host_.root(), kChildInstances[child], "input");
    return records.empty() ? std::string() : to_hex(records.back().bytes);
  }

  HidLibrary library_;
  HidBusHost bus_host_;
};

TEST_F(HidLibraryOnBus, PenRecordBecomesThePenReportWithTwistLast) {
  const HNVHIDBUSLIB_STYLUS_INPUT pen{0x11, 0x1234, 0x7FFF, 4095, 36000, -9000, 9000};
  ASSERT_EQ(library_.stylus(3, &pen), HNVHIDBUSLIB_SUCCESS);
  // id, bits, x, y, pressure, x tilt, y tilt, twist (little-endian)
  EXPECT_EQ(last_input(2), "01" "11" "3412" "ff7f" "ff0f" "d8dc" "2823" "a08c");
}

TEST_F(HidLibraryOnBus, TouchRecordFollowsTheReportIdUnchanged) {
  const HNVHIDBUSLIB_TOUCH_INPUT touch{0x07, 1, 100, 200, 0x06, 2, 32767, 0, 2};
  ASSERT_EQ(library_.touch(2, &touch), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(last_input(1), "01" "07" "01" "6400" "c800" "06" "02" "ff7f" "0000" "02");
}

TEST_F(HidLibraryOnBus, KeyboardRecordOrAllKeysReleased) {
  HNVHIDBUSLIB_KEYBOARD_INPUT keys{{0x22, 0, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, 0};
  ASSERT_EQ(library_.keyboard(1, &keys), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(last_input(0), "2200040506070809");
  keys.release_all = 1;
  ASSERT_EQ(library_.keyboard(1, &keys), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(last_input(0), "0000000000000000");
}

TEST_F(HidLibraryOnBus, TypeThatDoesNotFitTheFunctionIsRefused) {
  const HNVHIDBUSLIB_STYLUS_INPUT pen{};
  const HNVHIDBUSLIB_TOUCH_INPUT touch{};
  const HNVHIDBUSLIB_KEYBOARD_INPUT keys{};
  for (int type : {0, 1, 2, 4}) EXPECT_EQ(library_.stylus(type, &pen), HNVHIDBUSLIB_ERROR_TYPE_MISMATCH) << type;
  for (int type : {0, 1, 3}) EXPECT_EQ(library_.touch(type, &touch), HNVHIDBUSLIB_ERROR_TYPE_MISMATCH) << type;
  for (int type : {0, 2, 3, -1}) EXPECT_EQ(library_.keyboard(type, &keys), HNVHIDBUSLIB_ERROR_TYPE_MISMATCH) << type;
  EXPECT_EQ(library_.stylus(3, nullptr), HNVHIDBUSLIB_ERROR_NULL_BUFFER);
  for (int child = 0; child < 3; ++child) EXPECT_EQ(last_input(child), "");  // nothing reached a child
}

TEST_F(HidLibraryOnBus, ReportWithNothingArmedGivesIoctlFailed) {
  ASSERT_TRUE(set_reading(bus_host_.root(), 2, false));
  const HNVHIDBUSLIB_TOUCH_INPUT touch{0x07, 1, 1, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(library_.touch(2, &touch), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(library_.touch(2, &touch), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(library_.touch(2, &touch), HNVHIDBUSLIB_ERROR_IOCTL_FAILED);
  ASSERT_TRUE(set_reading(bus_host_.root(), 2, true));
  EXPECT_EQ(library_.touch(2, &touch), HNVHIDBUSLIB_SUCCESS);
}

TEST_F(HidLibraryOnBus, TransfersAfterCleanupAreNotOpened) {
  library_.cleanup();
  const HNVHIDBUSLIB_KEYBOARD_INPUT keys{};
  EXPECT_EQ(library_.keyboard(1, &keys), HNVHIDBUSLIB_ERROR_NOT_OPENED);
  // Initialised again, it opens the bus again.
  ASSERT_EQ(library_.init(), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(library_.keyboard(1, &keys), HNVHIDBUSLIB_SUCCESS);
}

// Init without clean-up, then the process ends (or unloads the library
// first): the library's state must not outlive what it closes its handle
// into. Under AddressSanitizer a use after free there fails the exit status.
TEST(HidLibraryLifetime, InitWithoutCleanupEndsCleanly) {
  HidBusHost bus_host;
  ASSERT_TRUE(bus_host.start());
  TempFolder program_data;
  for (const char* mode : {"exit", "unload"}) {
    const pid_t child = spawn(TVLX_HID_INIT_WITHOUT_CLEANUP, {mode},
                              {"TVLX_FOLDER_PROGRAMDATA=" + program_data.path()});
    ASSERT_GT(child, 0);
    EXPECT_EQ(wait_or_kill(child, 30000), 0) << mode;
  }
  EXPECT_EQ(bus_host.host().stop(), 0);
}

// The boundary records byte for byte, as Python's struct packs the ranges
// (minima first, then maxima; tilts signed), with no device needed.
TEST(HidLibraryBoundaries, ByteForByteAsStructPacksThem) {
  HidLibrary library;
  ASSERT_TRUE(library.loaded());
  HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO pen{};
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO touch{};
  ASSERT_EQ(library.stylus_boundary(&pen), HNVHIDBUSLIB_SUCCESS);
  ASSERT_EQ(library.touch_boundary(&touch), HNVHIDBUSLIB_SUCCESS);
  platform::ProcessOptions options;
  options.executable = TVLX_PYTHON;
  options.args = {"-c",
                  "import struct\n"
                  "print(struct.pack('<4H2h4H2h', 0, 0, 0, 0, -9000, -9000, 32767, 32767, 4095, 36000, 9000, 9000).hex())\n"
                  "print(struct.pack('<BBHHHHBB', 1, 255, 0, 32767, 0, 32767, 0, 2).hex())\n"};
  options.timeout = 20s;
  const auto result = platform::run_process(options);
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto* pen_bytes = reinterpret_cast<const uint8_t*>(&pen);
  const auto* touch_bytes = reinterpret_cast<const uint8_t*>(&touch);
  EXPECT_EQ(to_hex({pen_bytes, pen_bytes + sizeof pen}) + "\n" + to_hex({touch_bytes, touch_bytes + sizeof touch}) + "\n",
            result.out);
}

TEST(HidLibraryWithoutHost, ReportsNotAvailableAtOnceAndLogsWhy) {
  TempFolder nowhere;
  setenv("TVLX_HOST_ROOT", nowhere.path().c_str(), 1);
  HidLibrary library;
  ASSERT_TRUE(library.loaded());
  // Nothing may hang: the whole sequence runs on a thread with a bound.
  auto run = std::async(std::launch::async, [&] {
    std::vector<int> results;
    results.push_back(library.init());
    const HNVHIDBUSLIB_STYLUS_INPUT pen{};
    const HNVHIDBUSLIB_TOUCH_INPUT touch{};
    const HNVHIDBUSLIB_KEYBOARD_INPUT keys{};
    results.push_back(library.stylus(3, &pen));
    results.push_back(library.touch(2, &touch));
    results.push_back(library.keyboard(1, &keys));
    library.cleanup();
    return results;
  });
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), (std::vector<int>{HNVHIDBUSLIB_ERROR_OPEN_FAILED, HNVHIDBUSLIB_ERROR_NOT_OPENED,
                                         HNVHIDBUSLIB_ERROR_NOT_OPENED, HNVHIDBUSLIB_ERROR_NOT_OPENED}));

  // The boundaries need no device.
  HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO pen{};
  ASSERT_EQ(library.stylus_boundary(&pen), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(pen.x_max, 32767);
  EXPECT_EQ(pen.pressure_max, 4095);
  EXPECT_EQ(pen.twist_max, 36000);
  EXPECT_EQ(pen.x_tilt_min, -9000);
  EXPECT_EQ(pen.y_tilt_max, 9000);
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO touch{};
  ASSERT_EQ(library.touch_boundary(&touch), HNVHIDBUSLIB_SUCCESS);
  EXPECT_EQ(touch.contact_id_min, 1);
  EXPECT_EQ(touch.contact_id_max, 255);
  EXPECT_EQ(touch.y_max, 32767);
  EXPECT_EQ(touch.active_contact_cnt_max, 2);
  EXPECT_EQ(library.stylus_boundary(nullptr), HNVHIDBUSLIB_ERROR_NULL_BUFFER);
  EXPECT_EQ(library.touch_boundary(nullptr), HNVHIDBUSLIB_ERROR_NULL_BUFFER);

  library.unload();
  const auto lines = library.log_lines();
  EXPECT_TRUE(has_line(lines, "Dll Version : 2.0.11.0."));
  EXPECT_TRUE(has_line(lines, "hnvhidbus driver open failed."));
  EXPECT_TRUE(has_line(lines, "hnvhidbuslib_driver_manager_init failed. code : -2"));
  EXPECT_TRUE(has_line(lines, "hnvhidbus driver not opened."));
  EXPECT_TRUE(has_line(lines, "stylus_input_handler failed. code : -5"));
  // Each handler's own failure line carries the handler's name.
  for (const char* kind : {"stylus", "touch", "keyboard"}) {
    const std::string handler = std::string("[") + kind + "_input_handler:";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(handler) != std::string::npos &&
             l.find(std::string("hnvhidbuslib_driver_manager_ioctl_") + kind + "_data failed. code : -5") !=
                 std::string::npos;
    })) << kind;
  }
  // The failed init cleans up after itself: no handle to close.
  EXPECT_TRUE(has_line(lines, "device handle is null. invalid parameter"));
  EXPECT_TRUE(has_line(lines, "hnvhidbus driver close failed. code : -2"));
  EXPECT_TRUE(has_line(lines, "driver manager is null."));
  EXPECT_TRUE(has_line(lines, "data buffer is null. invalid parameter."));
}

}  // namespace
}  // namespace tvlx::test
