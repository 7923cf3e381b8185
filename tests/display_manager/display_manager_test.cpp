// The virtual display manager through the real client library and display
// driver of a private host; the EDID checked with edid-decode.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "display_client/vdispiddlib.h"
#include "platform/devices/host_control.h"
#include "platform/process/process.h"
#include "platform/system/clock.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"
#include "server_core/devices/display_manager.h"
#include "server_core/stream/display_list.h"
#include "server_core/stream/proc_manager.h"
#include "tests/support/product_host.h"
#include "tests/support/test_files.h"

namespace {

using tvlx::platform::MonitorInfo;

// Drives the server's virtual display manager and compares what it answers with three views of the
// result: the monitors the host reports, the display list the process manager rebuilds, and the
// resolution list the driver holds. The fixture starts the connection manager before the display
// manager and takes them down in the opposite order, which also unplugs the monitor. An empty
// result from the lookup helpers is how the tests see that no virtual display is there. Two tests
// outside the fixture cover the list conversion alone and a system without the driver.
std::optional<MonitorInfo> virtual_monitor() {
  for (const auto& m : tvlx::platform::host_monitors()) {
    if (m.source == "indirect") return m;
  }
  return std::nullopt;
}

// The display list as the agent's display-change report rebuilds it.
TVLX_DISPLAY_LIST refreshed_list() {
  // The notification has to come first: it rebuilds the list that the copy below then takes.
  tvlx_server_core_proc_manager_process_proc_display_changed_notification();
  TVLX_DISPLAY_LIST list;
  tvlx_server_core_proc_manager_copy_display_list(&list);
  return list;
}

// The result points into the caller's list, so that list must be kept in a variable for as long as
// the entry is used. Null when no entry is marked virtual.
const TVLX_DISPLAY_INFO* find_virtual(const TVLX_DISPLAY_LIST& list) {
  for (int i = 0; i < list.display_info_count; ++i) {
    if (list.display_info[i].virtual_display == 1) return &list.display_info[i];
  }
  return nullptr;
}

class DisplayManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before either manager starts and reset last in TearDown, so both run on the same clock
    // from start to end.
    tvlx::platform::set_clock(std::make_shared<tvlx::platform::FastClock>());
    ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
    ASSERT_EQ(tvlx_server_core_display_manager_init(), 0);
  }
  void TearDown() override {
    tvlx_server_core_display_manager_cleanup();  // unplugs
    // Checked after every test of the fixture, so each one also shows that cleanup removes a
    // monitor left plugged in.
    EXPECT_FALSE(virtual_monitor().has_value());
    tvlx_server_core_proc_manager_stop();
    tvlx_server_core_connection_manager_cleanup();
    tvlx::platform::set_clock(nullptr);
  }
};

TEST_F(DisplayManagerTest, SetPlugsInTheMonitorWithExactlyTheTabletsModes) {
  // Each entry is width, height and the preferred flag. A request carries no refresh rate; the 120
  // expected below is filled in on the way to the driver.
  const std::vector<VirtualDisplayResolution> request = {{2732, 2048, 1}, {2048, 1536, 0}, {1366, 1024, 0}};
  TVLX_IDD_RESOLUTION_LIST stored{};
  ASSERT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, request, u"", &stored), 0);
  // The unary plus makes a plain value of the field. EXPECT_EQ takes its arguments by reference,
  // which would not compile for a field of a packed struct.
  EXPECT_EQ(+stored.count, 3u);
  const auto monitor = virtual_monitor();
  ASSERT_TRUE(monitor.has_value());
  // Asserted before the loop, which indexes the modes by the request's positions and so also
  // checks that their order is kept.
  ASSERT_EQ(monitor->modes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(monitor->modes[i].width, request[i].width);
    EXPECT_EQ(monitor->modes[i].height, request[i].height);
    EXPECT_EQ(monitor->modes[i].refresh, 120u);
    EXPECT_EQ(monitor->modes[i].preferred, request[i].preferred == 1);
  }
  EXPECT_EQ(monitor->current.width, 2732u);

  // An independent reader of the monitor's EDID.
  tvlx::test::TempFolder folder;
  const std::string file = folder.path() + "/edid.bin";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the decoder reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(monitor->edid.data()), std::streamsize(monitor->edid.size()));
  tvlx::platform::ProcessOptions decode;
  decode.executable = TVLX_EDID_DECODE;
  decode.args = {file};
  const auto decoded = tvlx::platform::run_process(decode);
  EXPECT_NE(decoded.out.find("Model: 3"), std::string::npos) << decoded.out;
  // The bytes 0x79 0xFE, which the target name query reads as 0xFE79.
  EXPECT_NE(decoded.out.find("Manufacturer: ^O^"), std::string::npos) << decoded.out;

  const auto list = refreshed_list();
  const TVLX_DISPLAY_INFO* shown = find_virtual(list);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(+shown->width, 2732u);
  // The same two bytes in two orders. High byte first they are 0x79FE, whose 5-bit groups 30, 15
  // and 30, each plus 64, give the decoder's ^O^; low byte first they are 0xFE79.
  EXPECT_EQ(+shown->targets[0].edid_manufacture_id, 0xFE79);
  EXPECT_EQ(+shown->targets[0].edid_product_code_id, 3);
  EXPECT_EQ(+shown->targets[0].prefered_width, 2732u);
  EXPECT_TRUE(tvlx_server_core_display_manager_virtual_display_exists(1));
  // Starts at 0 so that the 1 expected below can only come from the call.
  uint8_t state = 0;
  EXPECT_EQ(tvlx_server_core_display_manager_get_virtual_display(1, &state), 0);
  EXPECT_EQ(state, 1);

  // A new list while plugged in: out, the new list, in again.
  ASSERT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, {{1920, 1080, 1}}, u"", nullptr), 0);
  // Asked for again because monitor is a copy from before the change and still holds the three old
  // modes.
  const auto replugged = virtual_monitor();
  ASSERT_TRUE(replugged.has_value());
  ASSERT_EQ(replugged->modes.size(), 1u);
  EXPECT_EQ(replugged->modes[0].width, 1920u);
}

// Modes past what the stream serves (a side over 7680, or a picture over the
// 7680 x 4320 frame buffer) are refused before anything changes: the
// plugged-in monitor keeps its modes, nothing is stored.
TEST_F(DisplayManagerTest, ModesTheStreamCannotServeAreRefused) {
  // A monitor is plugged in first, so that a refused request has something it could wrongly
  // disturb.
  ASSERT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, {{1920, 1080, 1}}, u"", nullptr), 0);
  const struct {
    std::vector<VirtualDisplayResolution> request;
    // 1 is refused, 0 is taken. 7680 x 4400 has no side over 7680, but its 33,792,000 pixels
    // exceed the 33,177,600 of 7680 x 4320.
    int result;
  } cases[] = {
      {{{16384, 16384, 1}}, 1},
      {{{2732, 2048, 1}, {16384, 16384, 0}}, 1},  // one bad mode spoils the list
      {{{7681, 1080, 1}}, 1},
      {{{1080, 7681, 1}}, 1},
      {{{7680, 4400, 1}}, 1},
      {{{7680, 1080, 1}}, 0},  // the longest side served, either way round
      {{{1080, 7680, 1}}, 0},
  };
  for (const auto& c : cases) {
    // Named after the last mode, which in the two-mode case is the one that spoils the list.
    SCOPED_TRACE(std::to_string(c.request.back().width) + "x" + std::to_string(c.request.back().height));
    TVLX_IDD_RESOLUTION_LIST before{};
    // Read anew for each case, because an accepted case changes what the driver holds.
    ASSERT_EQ(idd_get_resolution_list(1, &before), 0);
    TVLX_IDD_RESOLUTION_LIST stored{};
    // A marker no real answer gives, since a list holds at most 10 entries; finding it again shows
    // that a refusal leaves the caller's list alone.
    stored.count = 99;
    EXPECT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, c.request, u"", &stored), c.result);
    const auto monitor = virtual_monitor();
    // Holds for both outcomes: a refusal keeps the old monitor and an accepted list plugs in a new
    // one.
    ASSERT_TRUE(monitor.has_value());
    if (c.result != 0) {
      EXPECT_EQ(+stored.count, 99u);
      TVLX_IDD_RESOLUTION_LIST after{};
      ASSERT_EQ(idd_get_resolution_list(1, &after), 0);
      // Both lists start zeroed and are filled by the same call, so comparing all their bytes,
      // unused entries included, is meaningful.
      EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    } else {
      // The accepted cases have a single, preferred mode, so that mode must also be the current
      // one.
      EXPECT_EQ(monitor->current.width, c.request[0].width);
      EXPECT_EQ(monitor->current.height, c.request[0].height);
    }
  }
}

TEST_F(DisplayManagerTest, DecideSwitchesByTheChosenDisplay) {
  auto client = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  // The stored list is written into the client context that the decisions below are given.
  ASSERT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, {{1600, 1200, 1}}, u"", &client->virtual_display_resolutions), 0);
  const auto list = refreshed_list();
  const TVLX_DISPLAY_INFO* shown = find_virtual(list);
  ASSERT_NE(shown, nullptr);
  const std::u16string own = tvlx_display_info_name(*shown);

  // This system's own virtual display: nothing changes.
  EXPECT_EQ(tvlx_server_core_display_manager_decide_virtual_display_state(client, own, 1), 0);
  // A return of 0 only says that nothing was switched; the monitor itself is looked up as well.
  EXPECT_TRUE(virtual_monitor().has_value());
  // For another app type it is not its own display, but the library serves
  // only app 1: nothing is switched.
  EXPECT_EQ(tvlx_server_core_display_manager_decide_virtual_display_state(client, own, 2), 0);
  EXPECT_TRUE(virtual_monitor().has_value());
  // A real display (names compare without case): the monitor goes.
  EXPECT_EQ(tvlx_server_core_display_manager_decide_virtual_display_state(client, u"\\\\.\\display1", 1),
            TVLX_DISPLAY_MANAGER_SWITCHED);
  EXPECT_FALSE(virtual_monitor().has_value());
  // Called for its effect, not its result: the process manager's list must no longer show the
  // monitor that has just left.
  refreshed_list();
  // A name Windows does not show: in again, with the stored list.
  EXPECT_EQ(tvlx_server_core_display_manager_decide_virtual_display_state(client, u"\\\\.\\DISPLAY9", 1),
            TVLX_DISPLAY_MANAGER_SWITCHED);
  const auto monitor = virtual_monitor();
  ASSERT_TRUE(monitor.has_value());
  // The decision was given only a name, so the 1600 shows that the list set at the start came
  // back.
  EXPECT_EQ(monitor->modes[0].width, 1600u);
}

TEST_F(DisplayManagerTest, SetForAShownDisplayStoresTheListWithoutPlugging) {
  // Builds the list first, so that DISPLAY1 is known as a shown display when the request names it.
  refreshed_list();
  TVLX_IDD_RESOLUTION_LIST stored{};
  EXPECT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, {{800, 600, 1}}, u"\\\\.\\DISPLAY1", &stored), 0);
  EXPECT_FALSE(virtual_monitor().has_value());
  TVLX_IDD_RESOLUTION_LIST in_driver{};
  // The driver holds the new list although no monitor is plugged in, ready for a later plug-in.
  ASSERT_EQ(idd_get_resolution_list(1, &in_driver), 0);
  EXPECT_EQ(+in_driver.count, 1u);
  EXPECT_EQ(+in_driver.entries[0].width, 800u);
  EXPECT_EQ(+stored.entries[0].refresh, 120u);
}

TEST(DisplayManagerListTest, RequestBecomesTheDriversList) {
  std::vector<VirtualDisplayResolution> request;
  // Twelve modes with widths 100 to 111, of which only the one at index 3 is preferred.
  for (uint32_t i = 0; i < 12; ++i) request.push_back({100 + i, 200 + i, i == 3 ? 1u : 0u});
  const auto list = tvlx_display_manager_resolution_list(request);
  // The list stops at 10 entries and the last two requests are dropped. Order is kept, so entry 9
  // has width 100 + 9 = 109.
  EXPECT_EQ(+list.count, 10u);
  EXPECT_EQ(+list.entries[9].width, 109u);
  EXPECT_EQ(+list.entries[3].preferred, 1u);
  EXPECT_EQ(+list.entries[0].refresh, 120u);
}

TEST(DisplayManagerNoDriverTest, WithoutTheDriverNothingIsSwitched) {
  // Declared first, so that no host can be reached for the rest of the test.
  tvlx::test::NoHostHere no_host;
  tvlx::platform::set_clock(std::make_shared<tvlx::platform::FastClock>());
  EXPECT_EQ(tvlx_server_core_display_manager_set_virtual_display(1, {{800, 600, 1}}, u"", nullptr),
            TVLX_DISPLAY_MANAGER_UNAVAILABLE);
  // Without the driver a decision answers 0, as for a display that needs no change, and here it
  // gets by without a client context.
  EXPECT_EQ(tvlx_server_core_display_manager_decide_virtual_display_state(nullptr, u"\\\\.\\DISPLAY9", 1), 0);
  EXPECT_FALSE(tvlx_server_core_display_manager_device_available(1));
  uint8_t state = 7;
  EXPECT_EQ(tvlx_server_core_display_manager_get_virtual_display(1, &state), TVLX_DISPLAY_MANAGER_UNAVAILABLE);
  // There is no fixture here to reset the clock, so the test does it before it ends.
  tvlx::platform::set_clock(nullptr);
}

}  // namespace
