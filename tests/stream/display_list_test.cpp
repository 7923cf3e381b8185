// Display-list building, comparison and selection over configuration records.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/log/logger.h"
#include "server_core/stream/display_changed_worker.h"
#include "server_core/stream/display_list.h"
#include "server_core/stream/proc_manager.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_env.h"

using tvlx::platform::DisplayConfiguration;
using tvlx::platform::DisplayDeviceSettings;
using tvlx::platform::DisplayPath;

namespace {

// Builds a device record that is attached and has valid settings, so the list keeps it unless a
// test clears one of those flags. Width and height are the size as shown, already turned: a
// portrait monitor passes 1080 by 1920 together with orientation 1.
DisplayDeviceSettings device(const std::string& name, int32_t x, uint32_t w, uint32_t h, bool primary,
                             uint16_t orientation = 0) {
  DisplayDeviceSettings d;
  d.device_name = name;
  d.device_string = "Adapter of " + name;
  d.attached = d.settings_valid = true;
  d.primary = primary;
  d.x = x;
  d.width = w;
  d.height = h;
  d.orientation = orientation;
  return d;
}

// Builds an active path with one fixed preferred mode. The default EDID ids belong to a monitor
// that the tests expect to be reported as not virtual, and name_flags is 4 so that a test can find
// the same value again in the target record.
DisplayPath path(const std::string& source_name, uint32_t source_id, uint16_t manufacturer = 0x10AC,
                 uint16_t product = 1) {
  DisplayPath p;
  p.active = true;
  p.source_id = source_id;
  p.source_device_name = source_name;
  p.preferred_width = 1920;
  p.preferred_height = 1080;
  p.edid_manufacture_id = manufacturer;
  p.edid_product_code_id = product;
  p.name_flags = 4;
  return p;
}

// The base configuration that most tests here alter. Devices, monitors and paths refer to each
// other by device name. The first monitor's rectangle is 1536 by 864, its 1920 by 1080 mode
// divided by 1.25, so scaled and real sizes can be told apart. The second is a portrait monitor to
// the right, starting at x 1920, and its EDID pair 0xFE79 and 3 makes it the virtual one. The
// source ids 0 and 1 differ, which gives an extended desktop.
DisplayConfiguration two_monitors() {
  DisplayConfiguration c;
  c.paths_valid = true;
  c.devices = {device("\\\\.\\DISPLAY1", 0, 1920, 1080, true), device("\\\\.\\DISPLAY2", 1920, 1080, 1920, false, 1)};
  c.monitors = {{"\\\\.\\DISPLAY1", 0, 0, 1536, 864, 0x11}, {"\\\\.\\DISPLAY2", 1920, 0, 3000, 1920, 0x22}};
  c.paths = {path("\\\\.\\DISPLAY1", 0), path("\\\\.\\DISPLAY2", 1, 0xFE79, 3)};
  return c;
}

// Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value; a failed
// build is recorded and the test goes on.
TVLX_DISPLAY_LIST build(const DisplayConfiguration& c) {
  TVLX_DISPLAY_LIST list;
  EXPECT_TRUE(tvlx_display_list_build(c, list));
  return list;
}

TEST(DisplayListTest, BuildsEntriesTopologyAndTargets) {
  const auto list = build(two_monitors());
  // The unary plus passes a promoted copy, so the macro does not bind a reference to the record's
  // field, and one-byte integers print as numbers instead of characters.
  EXPECT_EQ(+list.display_state, 0);
  EXPECT_EQ(+list.topology_mode, TVLX_TOPOLOGY_EXTEND);
  EXPECT_EQ(+list.topology_path_count, 2);
  ASSERT_EQ(+list.display_info_count, 2);
  const auto& first = list.display_info[0];
  EXPECT_EQ(+first.pixelbytes, 4u);
  EXPECT_EQ(+first.primary, 1u);
  EXPECT_EQ(+first.sw, 1536u);  // the scaled size is the monitor rectangle's
  EXPECT_EQ(+first.sh, 864u);
  EXPECT_EQ(+first.monitor, 0x11u);
  EXPECT_EQ(tvlx_display_info_name(first), u"\\\\.\\DISPLAY1");
  EXPECT_EQ(+first.virtual_display, 0u);
  EXPECT_EQ(+first.target_info_count, 1u);
  // Portrait monitor: the unrotated size is swapped.
  const auto& second = list.display_info[1];
  EXPECT_EQ(+second.px, 1920);
  EXPECT_EQ(+second.width, 1080u);
  EXPECT_EQ(+second.height, 1920u);
  EXPECT_EQ(+second.rotation, 1);
  EXPECT_EQ(+second.aw, 1920u);
  EXPECT_EQ(+second.ah, 1080u);
  EXPECT_EQ(+second.virtual_display, 1u);
  EXPECT_EQ(+second.targets[0].is_virtual, 1u);
  EXPECT_EQ(+second.targets[0].edid_manufacture_id, 0xFE79);
  EXPECT_EQ(+second.targets[0].edid_product_code_id, 3);
  EXPECT_EQ(+second.targets[0].device_name_flags, 4u);
  // The record's bytes where the wire puts them.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&list);
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(bytes[4], 2);
  // An entry takes 1242 bytes and the first starts at byte 5, so the second starts at 1247 and its
  // rotation is at 1267. The EDID id is 20 bytes past offset 1094 of that entry, at 2361 and 2362.
  // Moving or resizing a field in the record breaks these checks.
  EXPECT_EQ(bytes[5 + 1242 + 20], 1);                    // rotation
  EXPECT_EQ(bytes[5 + 1242 + 1094 + 20], 0x79);          // edid_manufacture_id, little-endian
  EXPECT_EQ(bytes[5 + 1242 + 1094 + 21], 0xFE);
}

TEST(DisplayListTest, TopologyModes) {
  struct Case {
    std::vector<DisplayPath> paths;
    int8_t mode;
    uint8_t count;
  };
  // An inactive path must add nothing: with one active path beside it, the mode stays single and
  // the count stays 1.
  DisplayPath inactive = path("\\\\.\\DISPLAY2", 1);
  inactive.active = false;
  const Case cases[] = {
      {{path("\\\\.\\DISPLAY1", 0)}, TVLX_TOPOLOGY_SINGLE, 1},
      {{path("\\\\.\\DISPLAY1", 0), inactive}, TVLX_TOPOLOGY_SINGLE, 1},
      {{path("\\\\.\\DISPLAY1", 0), path("\\\\.\\DISPLAY2", 1)}, TVLX_TOPOLOGY_EXTEND, 2},
      {{path("\\\\.\\DISPLAY1", 0), path("\\\\.\\DISPLAY1", 0)}, TVLX_TOPOLOGY_CLONE, 2},
      // A source id above 9 is not grouped, so it makes no clone.
      {{path("\\\\.\\DISPLAY1", 12), path("\\\\.\\DISPLAY1", 12)}, TVLX_TOPOLOGY_EXTEND, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The two devices stay in place for every case and just the paths are swapped, so the expected
    // mode and count follow from the paths: a single path gives the single mode even with two
    // devices listed.
    auto c = two_monitors();
    c.paths = cases[i].paths;
    const auto list = build(c);
    EXPECT_EQ(+list.topology_mode, cases[i].mode) << i;
    EXPECT_EQ(+list.topology_path_count, cases[i].count) << i;
  }
  DisplayConfiguration failed = two_monitors();
  // When the paths could not be read, the build reports failure instead of giving a list without
  // topology.
  failed.paths_valid = false;
  TVLX_DISPLAY_LIST list;
  EXPECT_FALSE(tvlx_display_list_build(failed, list));
}

TEST(DisplayListTest, LimitsAndSkippedDevices) {
  DisplayConfiguration c;
  c.paths_valid = true;
  // Eleven devices here and one more below make twelve. Indexes 1 and 2 are then made unusable,
  // which leaves ten: DISPLAY1, DISPLAY4 to DISPLAY11, and DISPLAY12. Skipped devices take up no
  // entry, so DISPLAY4 lands at index 1 and DISPLAY12 at index 9.
  for (int i = 0; i < 11; ++i) c.devices.push_back(device("\\\\.\\DISPLAY" + std::to_string(i + 1), i * 100, 100, 100, i == 0));
  c.devices[1].attached = false;
  c.devices[2].settings_valid = false;
  c.devices.push_back(device("\\\\.\\DISPLAY12", 0, 1, 1, false));
  // Seven paths share the first device's name, but an entry keeps five targets.
  for (int t = 0; t < 7; ++t) c.paths.push_back(path("\\\\.\\DISPLAY1", 0));
  const auto list = build(c);
  ASSERT_EQ(+list.display_info_count, 10);
  EXPECT_EQ(tvlx_display_info_name(list.display_info[1]), u"\\\\.\\DISPLAY4");
  EXPECT_EQ(tvlx_display_info_name(list.display_info[9]), u"\\\\.\\DISPLAY12");
  EXPECT_EQ(+list.display_info[0].target_info_count, 5u);
  // A long name keeps 31 characters.
  c.devices[0].device_name = std::string(40, 'N');
  EXPECT_EQ(+build(c).display_info[0].display_name_length, 31u);
}

TEST(DisplayListTest, ChangesThatCount) {
  const auto base = build(two_monitors());
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. Each one alters a
    // fresh configuration, so the cases do not add up.
    void (*change)(DisplayConfiguration&);
    bool changed;
  };
  const Case cases[] = {
      {"description", [](DisplayConfiguration& c) { c.devices[0].device_string = "other"; }, false},
      {"target", [](DisplayConfiguration& c) { c.paths[0].edid_product_code_id = 9; }, false},
      {"name",
       [](DisplayConfiguration& c) {
         // The name changes in all three records together. Changing one alone would break the
         // match between them, and the scaled size or the targets could differ as well.
         c.devices[1].device_name = c.monitors[1].device_name = c.paths[1].source_device_name = "\\\\.\\DISPLAY7";
       },
       false},
      {"position", [](DisplayConfiguration& c) { c.devices[0].x = 10; }, true},
      {"size", [](DisplayConfiguration& c) { c.devices[1].height = 1000; }, true},
      {"scaled size", [](DisplayConfiguration& c) { c.monitors[0].right = 1920; }, true},
      {"rotation", [](DisplayConfiguration& c) { c.devices[1].orientation = 3; }, true},
      {"count", [](DisplayConfiguration& c) { c.devices.pop_back(); }, true},
      {"topology", [](DisplayConfiguration& c) { c.paths[1].source_id = 0; }, true},
  };
  for (const auto& c : cases) {
    auto config = two_monitors();
    c.change(config);
    EXPECT_EQ(tvlx_server_core_proc_manager_display_list_changed(base, build(config)), c.changed) << c.what;
  }
  // The two lists are equal except for the state, so the state alone must count as a change.
  auto sent = base;
  sent.display_state = 1;
  EXPECT_TRUE(tvlx_server_core_proc_manager_display_list_changed(base, sent));
}

TEST(DisplayListTest, SelectionOfTheClientsCopy) {
  struct Case {
    uint16_t app_type;
    std::u16string current;
    int flag;
    uint32_t first, second;
  };
  const Case cases[] = {
      {1, u"\\\\.\\DISPLAY1", 0, 0, 1},  // app 1, flag 0: the virtual monitor wins
      {1, u"\\\\.\\DISPLAY1", 1, 1, 0},  // flag 1: the current name
      {2, u"\\\\.\\DISPLAY2", 0, 0, 1},
      {2, u"\\\\.\\DISPLAY9", 0, 1, 0},  // name not listed: the primary
      {2, u"\\\\.\\display2", 0, 1, 0},  // names compare exactly
  };
  for (const auto& c : cases) {
    // Marking writes into the list, so each case starts from a newly built one.
    auto list = build(two_monitors());
    tvlx_display_list_mark_selected(list, c.app_type, c.current, c.flag);
    EXPECT_EQ(+list.display_info[0].selected, c.first) << c.app_type << " " << c.flag;
    EXPECT_EQ(+list.display_info[1].selected, c.second) << c.app_type << " " << c.flag;
  }
}

// A tablet's start-display looks its display up by name in the current
// list; a name the list does not hold is logged as not found.
TEST(DisplayListTest, EntryByNameFromTheCurrentList) {
  // The test's own folders are set up before logging starts, so that the log read back below is
  // this test's.
  tvlx::test::TestFolders folders(tvlx::test::current_test_name());
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
  // Makes this list the current one, which the lookups by name below search.
  tvlx_server_core_proc_manager_dump_display_list(build(two_monitors()));
  TVLX_DISPLAY_INFO found{};
  EXPECT_TRUE(tvlx_server_core_proc_manager_get_display_info_local(u"\\\\.\\DISPLAY2", &found));
  EXPECT_EQ(tvlx_display_info_name(found), u"\\\\.\\DISPLAY2");
  TVLX_DISPLAY_INFO missing{};
  EXPECT_FALSE(tvlx_server_core_proc_manager_get_display_info_local(u"\\\\.\\DISPLAY9", &missing));
  // Puts an empty list back, as the current list outlives this test.
  tvlx_server_core_proc_manager_dump_display_list(TVLX_DISPLAY_LIST{});
  log_release();
  const auto lines = tvlx::test::read_log_lines(folders.logs());
  const int at = tvlx::test::find_log_line(lines, "display_name: \\\\.\\DISPLAY9 not found");
  // Must be fatal: a line that was not found gives a negative index, which would then be used on
  // the lines below.
  ASSERT_GE(at, 0);
  EXPECT_EQ(lines[at].level, "ERROR");
  EXPECT_EQ(lines[at].function, "tvlx_server_core_proc_manager_get_display_info_local");
}

// Five starts in quick succession must lead to one call, carrying the state of the fifth list. The
// callbacks hold references to the local counters, so the worker has to be joined before the test
// returns.
TEST(DisplayChangedWorkerTest, BurstActsOnceWithTheLastList) {
  std::atomic<int> calls{0};
  std::atomic<int> last_state{0};
  for (int16_t i = 1; i <= 5; ++i) {
    TVLX_DISPLAY_LIST list{};
    list.display_state = i;
    tvlx_display_changed_worker_start(list, [&](const TVLX_DISPLAY_LIST& l) {
      ++calls;
      last_state = l.display_state;
    });
  }
  // Waits up to 20 seconds for the first call. The join then ends the worker before the exact
  // count is checked.
  for (int i = 0; i < 4000 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(tvlx_display_changed_worker_join());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last_state, 5);

  // Stopped before the delay ends: nothing happens.
  tvlx_display_changed_worker_start(TVLX_DISPLAY_LIST{}, [&](const TVLX_DISPLAY_LIST&) { ++calls; });
  // The stop comes right after the start, while the delay still runs, so the count must stay at 1.
  tvlx_display_changed_worker_stop();
  EXPECT_TRUE(tvlx_display_changed_worker_join());
  EXPECT_EQ(calls, 1);
}

}  // namespace
