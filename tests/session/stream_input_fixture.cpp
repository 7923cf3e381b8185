/*
 * Brings a USB tablet to the connected state with a known display list, and reads back the reports
 * the HID children received. connected_tablet fills the list only after waiting for the
 * connection. Tests then send requests or input and poll last_report for the outcome.
 */
#include "tests/session/stream_input_fixture.h"

#include <cstdlib>
#include <cstring>

#include "bench/session/session_rig.h"
#include "hid_test_support.h"

using namespace std::chrono_literals;

const std::u16string kStreamUuid = TabletScript{}.uuid;
const std::u16string kStreamDisplay = u"\\\\.\\DISPLAY7";

std::vector<uint8_t> name_body(const std::u16string& name) {
  // The zero fill supplies the terminator: the 12 characters of kStreamDisplay give 26 bytes.
  std::vector<uint8_t> body((name.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(body.data(), name.data(), name.size() * sizeof(char16_t));
  return body;
}

TabletSim& StreamInputTest::connected_tablet() {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(eventually([&] { return usb_state(kStreamUuid) == TVLX_CLIENT_STATE_CONNECTED; }, 20s));
  put_display_list();
  return sim;
}

void StreamInputTest::put_display_list() {
  ::put_display_list(context(), kStreamDisplay, kStreamWidth, kStreamHeight);
}

void StreamInputTest::put_display_list(const TVLX_DISPLAY_INFO& entry, int8_t topology_mode) {
  boost::lock_guard<boost::mutex> guard(context().display_list_lock);
  TVLX_DISPLAY_LIST& list = context().display_list;
  std::memset(&list, 0, sizeof(list));
  list.topology_mode = topology_mode;
  list.display_info_count = 1;
  list.display_info[0] = entry;
}

std::string StreamInputTest::host_root() {
  const char* root = std::getenv("TVLX_HOST_ROOT");
  return root ? root : "";
}

std::string StreamInputTest::last_report(int child) {
  const auto records = tvlx::test::hid_records_of(host_root(), tvlx::test::kChildInstances[child], "input");
  // No report yet gives an empty string, so polling can start early.
  return records.empty() ? std::string() : tvlx::test::to_hex(records.back().bytes);
}
