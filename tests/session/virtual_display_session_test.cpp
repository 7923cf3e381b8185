// A tablet sets its virtual display: the monitor of the display list
// becomes the tablet's display and is switched to the tablet's resolution,
// which the core keeps as its last used one once the display list shows it;
// a display change keeps the monitor's size as the last used resolution of
// the first connected tablet.
#include <gtest/gtest.h>

#include <boost/property_tree/ini_parser.hpp>
#include <atomic>
#include <fstream>
#include <thread>

#include "common/tablet_protocol/tablet_codec.h"
#include "platform/devices/host_control.h"
#include "tests/session/session_fixture.h"

namespace {

using namespace std::chrono_literals;


bool virtual_monitor_plugged() {
  for (const auto& m : tvlx::platform::host_monitors())
    if (m.source == "indirect") return true;
  return false;
}

size_t answers_to_26(const TabletSim& sim) {
  return from_pc(sim.messages(), TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kResponse).size();
}

// Plays the agent for one display change: once the virtual monitor shows
// `width` x `height`, reports the change to the core, as the agent does on
// the system's broadcast. Ends by itself (bounded) and is joined.
class ModeChangeReporter {
 public:
  ModeChangeReporter(tvlx::test::CoreLibrary& core, uint32_t width, uint32_t height)
      : thread_([&core, width, height, this] {
          const bool shown = eventually([&] {
            if (stop_) return true;
            for (const auto& m : tvlx::platform::host_monitors())
              if (m.source == "indirect" && m.current.width == width && m.current.height == height) return true;
            return false;
          }, 120s);
          if (shown && !stop_) {
            core.symbol<int (*)()>("tvlx_server_core_noti_display_changed")();
            reported_ = true;
          }
        }) {}
  ~ModeChangeReporter() { join(); }
  void join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool reported() const { return reported_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> reported_{false};
  std::thread thread_;
};

TEST_F(SessionTest, SetVirtualDisplaySelectsTheMonitorAndSwitchesItToThePreferredResolution) {
  // The tablet has no last used resolution yet; the monitor comes up in the
  // driver's preferred mode (the later of the two flagged), the tablet asks
  // for its own preferred one (the first flagged).
  std::ofstream(folders_.config_file()) << "[common]\nclone_mode_checked=1\n";
  start_core();
  // The first connected tablet, which the display change's step stores for.
  TabletScript first;
  first.uuid = u"first-tablet";
  first.app_type = 2;
  usb_tablet(8, first);
  daemon_->attach(8);
  ASSERT_TRUE(eventually([&] { return usb_state(u"first-tablet") == TVLX_CLIENT_STATE_CONNECTED; }));
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));

  TVLX_VIRTUAL_DISPLAY_INFO vd{};
  vd.resolution_count = 3;
  vd.resolutions[0] = {2732, 2048, 1};
  vd.resolutions[1] = {2048, 1536, 1};
  vd.resolutions[2] = {1366, 1024, 0};
  const auto request = tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kRequest, 0, 0, &vd, sizeof(vd));
  sim.send_control(request);
  // The agent reports the display change the new monitor makes.
  ASSERT_TRUE(eventually(virtual_monitor_plugged));
  core_->symbol<int (*)()>("tvlx_server_core_noti_display_changed")();
  // And the one the switch makes, which reaches the core while it looks for
  // the new mode in its display list.
  ModeChangeReporter reporter(*core_, 2732, 2048);
  ASSERT_TRUE(eventually([&] { return answers_to_26(sim) == 1; }));
  const auto c = client(kUuid);
  ASSERT_TRUE(c);
  // When the request ran before the display list held the monitor, it is
  // set again, now that the list holds it.
  if (tvlx_tablet_field_text(c->client_current_display_name, 256).empty()) {
    sim.send_control(request);
    ASSERT_TRUE(eventually([&] { return answers_to_26(sim) == 2; }));
  }
  reporter.join();
  EXPECT_TRUE(reporter.reported());

  std::u16string monitor;
  int width = 0, height = 0;
  {
    boost::lock_guard<boost::mutex> guard(context().display_list_lock);
    const TVLX_DISPLAY_LIST& list = context().display_list;
    for (int i = 0; i < list.display_info_count; ++i) {
      if (list.display_info[i].virtual_display != 1) continue;
      const auto& d = list.display_info[i];
      const uint32_t length = d.display_name_length;  // a packed field: copied before std::min takes a reference
      monitor = tvlx_tablet_field_text(d.display_name, std::min<uint32_t>(length, 255));
      width = static_cast<int>(d.width);
      height = static_cast<int>(d.height);
    }
  }
  ASSERT_FALSE(monitor.empty());
  EXPECT_EQ(width, 2732);
  EXPECT_EQ(height, 2048);
  // The monitor is the tablet's display now.
  EXPECT_EQ(tvlx_tablet_field_text(c->client_current_display_name, 256), monitor);
  core_->cleanup(kAllFlags);
  started_ = false;

  // The system switched the monitor, and the core saw the new mode in its
  // display list and kept it as the tablet's last used resolution.
  const auto lines = log_lines();
  EXPECT_NE(tvlx::test::find_log_line(lines, "select virtual display (app_type is 1)"), -1);
  const int refused = tvlx::test::find_log_line(lines, "ChangeDisplaySettingsEx error");
  EXPECT_EQ(refused, -1) << lines[std::max(refused, 0)].text;
  EXPECT_EQ(tvlx::test::find_log_line(lines, "failed to request change display settings"), -1);
  boost::property_tree::ptree saved;
  boost::property_tree::read_ini(folders_.config_file(), saved);
  using Path = boost::property_tree::ptree::path_type;
  EXPECT_EQ(saved.get<std::string>(Path(std::string(kUuid.begin(), kUuid.end()) + "/last_used_resolution", '/'), ""),
            "2732x2048");
  // The display change kept the monitor's size for the first connected tablet.
  EXPECT_EQ(saved.get<std::string>(Path("first-tablet/last_used_resolution", '/'), ""), "2732x2048");
  EXPECT_EQ(saved.get<std::string>(Path(std::string(kUuid.begin(), kUuid.end()) + "/client_current_display_name", '/'), ""),
            std::string(monitor.begin(), monitor.end()));
}

}  // namespace

namespace {

// A display change connects a USB tablet that waits ready (state 1), as one
// does when it was not connectable before the displays came up.
TEST_F(SessionTest, DisplayChangeConnectsAUsbTabletWaitingReady) {
  start_core();
  const auto waiting = add_client(u"", TVLX_CLIENT_STATE_READY, TVLX_CLIENT_STATE_NONE);
  waiting->client_type = TVLX_CLIENT_TYPE_USBMUX;
  waiting->device_id = 7;
  // The daemon reports the iPad; the core already has it and starts nothing.
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  TabletScript other;
  other.uuid = u"other-tablet";
  other.app_type = 2;
  usb_tablet(9, other);
  daemon_->attach(9);  // handled after the first: once it is listed, so was the first
  ASSERT_TRUE(eventually([&] { return usb_state(u"other-tablet") == TVLX_CLIENT_STATE_CONNECTED; }));
  EXPECT_EQ(sim.control_connections(), 0);
  core_->symbol<int (*)()>("tvlx_server_core_noti_display_changed")();
  ASSERT_TRUE(sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_CONNECT_COMPLETE); }, 30s));
  EXPECT_TRUE(eventually([&] { return state_of(waiting->usb_target) == TVLX_CLIENT_STATE_CONNECTED; }));
}

}  // namespace
