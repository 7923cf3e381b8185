// The tablet's pen and touch over a whole session: the agent sets the
// tablet's scaling mode with its own request, the tablet shows a display of
// another shape than its picture, and each position reaches the pen and
// touch children mapped for that display. The end of the first touch
// contact reaches the agent as its notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "hid_test_support.h"
#include "platform/devices/host_control.h"
#include "server_core/stream/display_list.h"
#include "tests/session/stream_input_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr double K = 32767;
constexpr uint16_t kFull = 0, kAspectFit = 1, kOneToOne = 2;

// A display entry as the core's list holds it (the list builder's form).
struct Shown {
  int16_t rotation;
  uint32_t width, height;  // the desktop's size, turned with the monitor
  uint32_t aw, ah;         // the picture's size, unrotated
  uint32_t W, H;           // the preferred mode of the target the mapping uses
  bool virtual_on_two_targets;
};

// A 1000 x 800 picture on a 2000 x 1000 panel.
constexpr Shown kWide{0, 1000, 800, 1000, 800, 2000, 1000, false};
// A 1000 x 2000 panel turned a quarter (rotation 1), its desktop at 1000 x
// 800: the picture is the unrotated 800 x 1000, relatively wider than the
// panel, and the mapping must take it rather than the desktop's size.
constexpr Shown kTurned{1, 1000, 800, 800, 1000, 1000, 2000, false};
// The virtual monitor shown on two targets: its own (2000 x 1000) is the
// second; the first one's 640 x 480 is not for mapping.
constexpr Shown kVirtual{0, 1000, 800, 1000, 800, 2000, 1000, true};

TVLX_DISPLAY_INFO display_entry(const Shown& s) {
  TVLX_DISPLAY_INFO d{};
  d.width = d.sw = s.width;
  d.height = d.sh = s.height;
  d.rotation = s.rotation;
  d.aw = s.aw;
  d.ah = s.ah;
  d.pixelbytes = 4;
  d.display_name_length = tvlx_tablet_field_set(d.display_name, 256, kStreamDisplay);
  if (s.virtual_on_two_targets) {
    d.virtual_display = 1;
    d.target_info_count = 2;
    d.targets[0].prefered_width = 640;
    d.targets[0].preferred_height = 480;
    d.targets[1] = {1, 1, 0x80000001, s.W, s.H, TVLX_VIRTUAL_EDID_MANUFACTURE_ID, 3, 4};
  } else {
    d.target_info_count = 1;
    d.targets[0].prefered_width = s.W;
    d.targets[0].preferred_height = s.H;
  }
  return d;
}

struct Position {
  uint16_t x, y;
  bool operator==(const Position&) const = default;
};

// The documented mapping, in double precision (the numbers above keep every
// result well clear of a rounding boundary).
Position mapped_by_rule(const Shown& s, uint16_t mode, Position p) {
  if (mode == kFull || (p.x == 0 && p.y == 0)) return p;
  const double aw = s.aw, ah = s.ah, W = s.W, H = s.H;
  if (mode == kAspectFit) {
    if (W / H > aw / ah) {
      const double band = H / ah * aw * K / W;
      return {uint16_t(std::lround(p.x * band / K + (K - band) / 2)), p.y};
    }
    const double band = W / aw * ah * K / H;
    return {p.x, uint16_t(std::lround(p.y * band / K + (K - band) / 2))};
  }
  const double fx = W / 2 + (p.x * aw / K - aw / 2);
  const double fy = H / 2 + (p.y * ah / K - ah / 2);
  return {uint16_t(std::floor(fx / W * K)), uint16_t(std::floor(fy / H * K))};
}

std::string le16(unsigned v) {
  char text[5];
  std::snprintf(text, sizeof(text), "%02x%02x", v & 0xFF, (v >> 8) & 0xFF);
  return text;
}
std::string byte(unsigned v) { return le16(v).substr(0, 2); }

// id, bits, x, y, pressure, x tilt, y tilt, twist.
std::string pen_report(Position p, uint16_t pressure) {
  return "01" "01" + le16(p.x) + le16(p.y) + le16(pressure) + "0000" "0000" "0000";
}

// id, then per contact bits, id, x, y; then the contact count.
std::string touch_report(const TVLX_TOUCH_CONTACT& a, Position pa, const TVLX_TOUCH_CONTACT& b, Position pb) {
  return "01" + byte(a.touch_bits) + byte(a.contact_id) + le16(pa.x) + le16(pa.y) + byte(b.touch_bits) +
         byte(b.contact_id) + le16(pb.x) + le16(pb.y) + "02";
}

std::vector<tvlx::test::AgentMessage> agent_messages_with(uint16_t id) {
  std::vector<tvlx::test::AgentMessage> found;
  for (auto& m : tvlx::test::agent_messages())
    if (m.header.message_id == id) found.push_back(std::move(m));
  return found;
}

class TabletInputTest : public StreamInputTest {
 protected:
  // The core's list holds this display alone; the tablet starts showing it
  // (which makes it the client's current display) and stops again.
  void show(TabletSim& sim, const Shown& s, int8_t topology_mode) {
    put_display_list(display_entry(s), topology_mode);
    const auto name = name_body(kStreamDisplay);
    ASSERT_NO_FATAL_FAILURE(request(sim, TVLX_MESSAGE_ID_START_DISPLAY, name));
    ASSERT_NO_FATAL_FAILURE(request(sim, TVLX_MESSAGE_ID_STOP_DISPLAY, {}));
  }
  // A control request of the tablet, answered with success.
  static void request(TabletSim& sim, uint16_t id, const std::vector<uint8_t>& body) {
    const size_t before = from_pc(sim.messages(), id, kResponse).size();
    sim.send_control(tvlx_tablet_encode(id, kRequest, 0, 0, body.data(), body.size()));
    ASSERT_TRUE(sim.wait_for([&](const auto& a) { return from_pc(a, id, kResponse).size() == before + 1; }, 20s));
    EXPECT_EQ(from_pc(sim.messages(), id, kResponse).back().header.message_reserved, 0u) << id;
  }
  // The agent's request 207, and the core's bare response.
  void set_display_scaling(uint16_t mode) {
    const size_t before = agent_messages_with(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING).size();
    core_->process_message(uuid_request(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING,
                                        sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), kStreamUuid, mode));
    ASSERT_TRUE(eventually([&] {
      return agent_messages_with(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING).size() == before + 1;
    }, 20s));
    const auto response = agent_messages_with(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING).back();
    // version 103, id 207, a response, no body, result 0
    EXPECT_EQ(tvlx::test::to_hex(response.block), "67000000" "cf00" "0100" "00000000" "00000000" "00000000");
  }
};

TEST_F(TabletInputTest, PenAndTouchReachTheirChildrenMappedByTheScalingModeAndTheShownDisplay) {
  TabletSim& sim = connected_tablet();
  const struct {
    const char* what;
    const Shown* shown;
    int8_t topology_mode;
    uint16_t scaling;  // what the agent sets
    uint16_t mapped;   // the mapping that applies
  } cases[] = {
      {"wide, full", &kWide, TVLX_TOPOLOGY_SINGLE, kFull, kFull},
      {"wide, aspect fit", &kWide, TVLX_TOPOLOGY_SINGLE, kAspectFit, kAspectFit},
      {"wide, one to one", &kWide, TVLX_TOPOLOGY_SINGLE, kOneToOne, kOneToOne},
      {"turned, full", &kTurned, TVLX_TOPOLOGY_SINGLE, kFull, kFull},
      {"turned, aspect fit", &kTurned, TVLX_TOPOLOGY_SINGLE, kAspectFit, kAspectFit},
      {"turned, one to one", &kTurned, TVLX_TOPOLOGY_SINGLE, kOneToOne, kOneToOne},
      {"virtual, extended: fits whatever is set", &kVirtual, TVLX_TOPOLOGY_EXTEND, kFull, kAspectFit},
      {"virtual, cloned, full", &kVirtual, TVLX_TOPOLOGY_CLONE, kFull, kFull},
      {"virtual, cloned, one to one", &kVirtual, TVLX_TOPOLOGY_CLONE, kOneToOne, kOneToOne},
  };
  // Corners (the origin stays where it is), the centre, and a point off both axes.
  const Position positions[] = {{0, 0}, {32767, 0}, {0, 32767}, {32767, 32767}, {16384, 16384}, {8000, 24000}};
  const Shown* shown = nullptr;
  uint16_t n = 0;  // makes every report differ from the one before
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (shown != c.shown) {
      ASSERT_NO_FATAL_FAILURE(show(sim, *c.shown, c.topology_mode));
      shown = c.shown;
    } else {
      put_display_list(display_entry(*c.shown), c.topology_mode);
    }
    ASSERT_NO_FATAL_FAILURE(set_display_scaling(c.scaling));
    for (size_t i = 0; i < std::size(positions); ++i) {
      const Position p = positions[i];
      const Position q = positions[(i + 1) % std::size(positions)];
      SCOPED_TRACE(testing::Message() << "at " << p.x << ", " << p.y);
      ++n;
      const TVLX_STYLUS_EVENT pen{2, 0x01, p.x, p.y, n, 0, 0, {}};
      sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_STYLUS_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &pen, sizeof(pen)));
      const std::string pen_wanted = pen_report(mapped_by_rule(*c.shown, c.mapped, p), n);
      ASSERT_TRUE(eventually([&] { return last_pen_report() == pen_wanted; }, 20s))
          << last_pen_report() << " wanted " << pen_wanted;

      const TVLX_TOUCH_EVENT touch{2, {{2, 0x07, uint8_t(n), p.x, p.y}, {2, 0x06, uint8_t(n + 1), q.x, q.y}}};
      sim.send_data(
          tvlx_tablet_encode(TVLX_MESSAGE_ID_TOUCH_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &touch, sizeof(touch)));
      const std::string touch_wanted = touch_report(touch.contacts[0], mapped_by_rule(*c.shown, c.mapped, p),
                                                    touch.contacts[1], mapped_by_rule(*c.shown, c.mapped, q));
      ASSERT_TRUE(eventually([&] { return last_report(1) == touch_wanted; }, 20s))
          << last_report(1) << " wanted " << touch_wanted;
    }
  }
}

// Only the end of the first contact (phase 4) tells the agent, once, as a
// bare notification 222; the touch reports go out as ever.
TEST_F(TabletInputTest, TheFirstContactsEndSendsTheAgentOneTouchEndNotification) {
  TabletSim& sim = connected_tablet();
  const TVLX_TOUCH_EVENT touches[] = {
      {2, {{1, 0x07, 1, 100, 200}, {4, 0x06, 2, 300, 400}}},  // begins; the second contact ends
      {2, {{2, 0x07, 1, 110, 210}, {4, 0x06, 2, 300, 400}}},  // moves; the second contact ends
      {2, {{4, 0x06, 1, 120, 220}, {2, 0x07, 2, 310, 410}}},  // the first contact ends
  };
  for (const auto& touch : touches) {
    sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_TOUCH_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &touch, sizeof(touch)));
    const auto& [a, b] = touch.contacts;
    const std::string wanted = touch_report(a, {a.x, a.y}, b, {b.x, b.y});
    EXPECT_TRUE(eventually([&] { return last_report(1) == wanted; }, 20s)) << last_report(1) << " wanted " << wanted;
  }
  EXPECT_TRUE(eventually([] { return !agent_messages_with(TVLX_MESSAGE_ID_AGENT_TOUCH_END).empty(); }, 20s));
  // Clean-up ends the tablet's readers and waits for every message still on its way to the agent.
  core_->cleanup(kAllFlags);
  started_ = false;
  const auto ends = agent_messages_with(TVLX_MESSAGE_ID_AGENT_TOUCH_END);
  ASSERT_EQ(ends.size(), 1u);
  // version 103, id 222, a notification, no body
  EXPECT_EQ(tvlx::test::to_hex(ends[0].block), "67000000" "de00" "0200" "00000000" "00000000" "00000000");
}

// A tablet ends contacts far faster than the agent takes the notices (a
// thread each piled up thousands): they reach the agent one at a time, and
// the ends that came meanwhile still give one more notice after the first.
TEST_F(TabletInputTest, TouchEndsFasterThanTheAgentTakesThemReachItOneAtATime) {
  TabletSim& sim = connected_tablet();
  tvlx::test::set_agent_delay(50ms);
  constexpr int kEnds = 400;
  std::vector<uint8_t> burst;
  TVLX_TOUCH_EVENT touch{};
  for (int i = 0; i < kEnds; ++i) {
    touch = {2, {{4, 0x06, 1, uint16_t(100 + i), 200}, {2, 0x07, 2, 300, 400}}};
    const auto m = tvlx_tablet_encode(TVLX_MESSAGE_ID_TOUCH_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &touch, sizeof(touch));
    burst.insert(burst.end(), m.begin(), m.end());
  }
  sim.send_data(std::move(burst));
  const auto& [a, b] = touch.contacts;
  const std::string last = touch_report(a, {a.x, a.y}, b, {b.x, b.y});
  ASSERT_TRUE(eventually([&] { return last_report(1) == last; })) << last_report(1) << " wanted " << last;
  EXPECT_TRUE(eventually([] { return agent_messages_with(TVLX_MESSAGE_ID_AGENT_TOUCH_END).size() >= 2; }));
  core_->cleanup(kAllFlags);
  started_ = false;
  EXPECT_EQ(tvlx::test::agent_most_at_once(TVLX_MESSAGE_ID_AGENT_TOUCH_END), 1u);
  EXPECT_LE(agent_messages_with(TVLX_MESSAGE_ID_AGENT_TOUCH_END).size(), size_t{kEnds});
}

// The agent's requests (scaling 207, frame rate 208, display list 209, forget
// the tablet 211) change the tablet's display fields while the tablet starts
// its display (7), sets its virtual display (26) and draws: every writer and
// reader of those fields at once, for ThreadSanitizer to judge.
TEST_F(TabletInputTest, AgentAndTabletChangeTheDisplayFieldsWhileThePenDraws) {
  TabletSim& sim = connected_tablet();
  std::atomic<bool> stop{false};
  std::thread agent([&] {
    for (int i = 0; !stop; ++i) {
      switch (i % 4) {
        case 0: core_->process_message(uuid_request(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING,
                                                    sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), kStreamUuid, i % 3)); break;
        case 1: core_->process_message(uuid_request(TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE,
                                                    sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), kStreamUuid, 30 + i % 60)); break;
        case 2: core_->process_message(uuid_request(TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_LIST,
                                                    sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE), kStreamUuid)); break;
        default: core_->process_message(uuid_request(TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG,
                                                     sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE), kStreamUuid)); break;
      }
      // The agent's requests come one at a time over its link; a loop without
      // a pause would hold the display-selection lock nearly always and starve
      // the tablet's start-display under ThreadSanitizer.
      std::this_thread::sleep_for(1ms);
    }
  });
  TVLX_VIRTUAL_DISPLAY_INFO vd{};
  vd.resolution_count = 1;
  vd.resolutions[0] = {1024, 768, 1};
  const auto name = name_body(kStreamDisplay);
  for (int round = 0; round < 3; ++round) {
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kRequest, 0, 0, &vd, sizeof(vd)));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
    for (uint16_t i = 0; i < 50; ++i) {
      const TVLX_STYLUS_EVENT pen{2, 0x01, uint16_t(100 + i), 200, 500, 0, 0, {}};
      sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_STYLUS_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &pen, sizeof(pen)));
    }
    ASSERT_TRUE(sim.wait_for([&](const auto& a) {
      return from_pc(a, TVLX_MESSAGE_ID_START_DISPLAY, kResponse).size() == size_t(round + 1) &&
             from_pc(a, TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kResponse).size() == size_t(round + 1);
    }, 60s));
  }
  stop = true;
  agent.join();
  // The last pen report got through whatever the fields were meanwhile.
  EXPECT_TRUE(eventually([] { return !last_pen_report().empty(); }));
  EXPECT_EQ(usb_state(kStreamUuid), TVLX_CLIENT_STATE_CONNECTED);
}

// Start-display places pen and touch on the monitor it shows: the host's
// record of where each device's input goes follows the request.
TEST_F(TabletInputTest, StartDisplayPlacesPenAndTouchOnTheShownMonitor) {
  TabletSim& sim = connected_tablet();
  const auto monitors = tvlx::platform::host_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  const std::string id = std::to_string(monitors[0].id);
  const std::string on_the_monitor = "HID\\VID_1D02&PID_1714\\02&0000\t" + id + "\n" +
                                     "HID\\VID_1D02&PID_1715\\03&0000\t" + id + "\n";
  const auto placement = [] {
    return tvlx::platform::host_control_query(host_root(), tvlx::platform::HOST_CONTROL_QUERY_INPUT_MAPPING)
        .value_or("no answer");
  };
  ASSERT_NE(placement(), on_the_monitor) << "placed before any display was shown";
  const std::u16string shown = u"\\\\.\\DISPLAY1";  // the host's monitor
  TVLX_DISPLAY_INFO entry = display_entry(kWide);
  entry.display_name_length = tvlx_tablet_field_set(entry.display_name, 256, shown);
  put_display_list(entry, TVLX_TOPOLOGY_SINGLE);
  ASSERT_NO_FATAL_FAILURE(request(sim, TVLX_MESSAGE_ID_START_DISPLAY, name_body(shown)));
  EXPECT_EQ(placement(), on_the_monitor);
  ASSERT_NO_FATAL_FAILURE(request(sim, TVLX_MESSAGE_ID_STOP_DISPLAY, {}));
}

// A picture the stream cannot serve (wider than 7680) is refused in the
// start-display answer, not accepted and then never streamed.
TEST_F(TabletInputTest, StartDisplayOfAPictureTheStreamCannotServeIsRefused) {
  TabletSim& sim = connected_tablet();
  TVLX_DISPLAY_INFO entry = display_entry(kWide);
  entry.width = entry.sw = entry.aw = 8000;
  entry.height = entry.sh = entry.ah = 600;
  put_display_list(entry, TVLX_TOPOLOGY_SINGLE);
  const auto name = name_body(kStreamDisplay);
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_START_DISPLAY, kResponse); }, 20s));
  EXPECT_EQ(from_pc(sim.messages(), TVLX_MESSAGE_ID_START_DISPLAY, kResponse).back().header.message_reserved,
            uint32_t{TVLX_ERROR_CREATE_CODEC_CONTEXT});
}

}  // namespace
