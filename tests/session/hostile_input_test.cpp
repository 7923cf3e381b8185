// Hostile input from a connected tablet: lengths the PC cannot read close
// the connection they came on; short, long, unterminated and unknown
// messages are answered as usual or ignored; nothing crashes and the
// settings file still parses.
#include <gtest/gtest.h>

#include <cstring>

#include "common/tablet_protocol/tablet_codec.h"
#include "platform/process/process.h"
#include "tests/session/session_fixture.h"

namespace {

using namespace std::chrono_literals;


std::vector<uint8_t> header_only(uint16_t id, uint16_t type, uint32_t length) {
  const __TVLX_MESSAGE_HEADER h{103, id, type, 0, length, 0};
  std::vector<uint8_t> bytes(sizeof(h));
  std::memcpy(bytes.data(), &h, sizeof(h));
  return bytes;
}

size_t completes(const std::vector<RecordedMessage>& all) {
  size_t n = 0;
  for (const auto& m : all) n += !m.from_pc && m.header.message_id == TVLX_MESSAGE_ID_CONNECT_COMPLETE;
  return n;
}

class HostileInputTest : public SessionTest {
 protected:
  TabletSim& connected_tablet() {
    TabletSim& sim = usb_tablet(7);
    daemon_->attach(7);
    EXPECT_TRUE(sim.wait_for([](const auto& all) { return completes(all) == 1; }, 30s));
    EXPECT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
    // The answers to the handshake's client and stylus information may still be on their way.
    EXPECT_TRUE(eventually([&] {
      return answers(sim, TVLX_MESSAGE_ID_SET_CLIENT_INFO) >= 1 && answers(sim, TVLX_MESSAGE_ID_SET_STYLUS_INFO) >= 1;
    }));
    return sim;
  }
  size_t answers(const TabletSim& sim, uint16_t id) const { return from_pc(sim.messages(), id, kResponse).size(); }
};

TEST_F(HostileInputTest, UnreadableLengthsCloseTheControlConnection) {
  start_core();
  TabletSim& sim = connected_tablet();
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"length 0x7FFFFFFF", header_only(2, kRequest, 0x7FFFFFFF)},
      {"body of 1005 bytes", [] {
         auto b = header_only(2, kRequest, 1005);
         b.resize(b.size() + 1005, 0x41);
         return b;
       }()},
  };
  size_t session = 1;
  for (const auto& c : cases) {
    sim.send_control(c.bytes);
    EXPECT_TRUE(eventually([&] { return sim.control_connections() == static_cast<int>(session) + 1; })) << c.what;
    // The route was closed and is connected afresh, with the stored key.
    ++session;
    EXPECT_TRUE(sim.wait_for([&](const auto& all) { return completes(all) == session; }, 30s)) << c.what;
  }
  EXPECT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
}

TEST_F(HostileInputTest, UnreadableLengthOnTheDataConnectionStopsOnlyIt) {
  start_core();
  TabletSim& sim = connected_tablet();
  sim.send_data(header_only(TVLX_MESSAGE_ID_STYLUS_EVENT, TVLX_MESSAGE_TYPE_DATA, 0x7FFFFFFF));
  // The control connection and its keep-alives go on.
  const size_t before = from_pc(sim.messages(), TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification).size();
  ASSERT_TRUE(sim.wait_for([&](const auto& a) {
    return from_pc(a, TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification).size() >= before + 2;
  }, 30s));
  EXPECT_TRUE(sim.control_open());
  EXPECT_EQ(sim.control_connections(), 1);
  EXPECT_EQ(usb_state(kUuid), TVLX_CLIENT_STATE_CONNECTED);
}

TEST_F(HostileInputTest, OddBodiesAreAnsweredOrIgnoredAndTheSettingsStillParse) {
  start_core();
  TabletSim& sim = connected_tablet();
  const size_t info_answers = answers(sim, TVLX_MESSAGE_ID_SET_CLIENT_INFO);

  // Client information whose uuid and name fill their arrays without a
  // terminator, the uuid made of characters an INI file gives meaning to.
  TVLX_CLIENT_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.client_app_type = 1;
  const std::u16string hostile = u"[evil]=x.\nkey=1";
  for (size_t i = 0; i < 128; ++i) {
    const char16_t ch = hostile[i % hostile.size()];
    std::memcpy(reinterpret_cast<uint8_t*>(&info) + 2 + 2 * i, &ch, 2);
  }
  std::memset(info.client_name, 0x42, sizeof(info.client_name));
  info.client_name_length = 0xFFFFFFFF;
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_CLIENT_INFO, kRequest, 0, 0, &info, sizeof(info)));
  // Bodies shorter than their records.
  const uint8_t few[5] = {1, 2, 3, 4, 5};
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_STYLUS_INFO, kRequest, 0, 0, few, sizeof(few)));
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_ENCODE_MODE, kRequest, 0, 0, few, 1));
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_NETWORK_KEY, kRequest, 0, 0, few, 4));  // no answer
  // Resolution count 200.
  TVLX_VIRTUAL_DISPLAY_INFO vd;
  std::memset(&vd, 0, sizeof(vd));
  vd.resolution_count = 200;
  vd.resolutions[3] = {640, 480, 1};
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kRequest, 0, 0, &vd, sizeof(vd)));
  // Unknown ids and types.
  sim.send_control(tvlx_tablet_encode(99, kRequest, 0, 0, few, sizeof(few)));
  sim.send_control(tvlx_tablet_encode(99, kNotification, 0, 0, nullptr, 0));
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, 7, 0, 0, nullptr, 0));
  sim.send_data(tvlx_tablet_encode(250, TVLX_MESSAGE_TYPE_DATA, 0, 0, few, sizeof(few)));
  const TVLX_TOUCH_EVENT touch{200, {}};
  sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_TOUCH_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &touch, 3));
  // A request after all of them, to know they were handled.
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, kRequest, 0, 0, nullptr, 0));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_GET_ENCODE_MODE, kResponse); }, 30s));

  const auto all = sim.messages();
  EXPECT_EQ(from_pc(all, TVLX_MESSAGE_ID_SET_CLIENT_INFO, kResponse).size(), info_answers + 1);
  EXPECT_EQ(from_pc(all, TVLX_MESSAGE_ID_SET_STYLUS_INFO, kResponse).size(), 2u);
  EXPECT_EQ(from_pc(all, TVLX_MESSAGE_ID_SET_ENCODE_MODE, kResponse).size(), 1u);
  EXPECT_EQ(from_pc(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse).size(), 1u);  // the handshake's only
  EXPECT_EQ(from_pc(all, TVLX_MESSAGE_ID_GET_ENCODE_MODE, kResponse).size(), 1u);
  EXPECT_EQ(from_pc(all, 99, kResponse).size(), 0u);
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kResponse); }, 30s));
  EXPECT_EQ(from_pc(sim.messages(), TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kResponse)[0].header.message_reserved, 0u);
  EXPECT_TRUE(sim.control_open());
  EXPECT_EQ(sim.control_connections(), 1);

  // The uuid was cut inside its array; the client is found by it.
  const std::u16string cut = [&] {
    std::u16string s;
    for (size_t i = 0; i < 127; ++i) s.push_back(hostile[i % hostile.size()]);
    return s;
  }();
  EXPECT_TRUE(client(cut));
  core_->cleanup(kAllFlags);
  started_ = false;
  tvlx::platform::ProcessOptions options;
  options.executable = TVLX_PYTHON;
  options.args = {TVLX_INI_ORACLE, folders_.config_file()};
  const auto parsed = tvlx::platform::run_process(options);
  ASSERT_EQ(parsed.exit_code, 0) << parsed.err;
  EXPECT_NE(parsed.out.find("\"common\""), std::string::npos) << parsed.out;
  EXPECT_EQ(parsed.out.find("evil"), std::string::npos) << parsed.out;
}

// Many iPads at once whose app does not answer: each Connect is refused and
// retried; unplugged, they leave the list and the PC goes on serving.
TEST_F(HostileInputTest, FloodOfDevicesWithoutTheirAppLeavesNothingBehind) {
  start_core();
  constexpr uint32_t kDevices = 30;
  for (uint32_t id = 100; id < 100 + kDevices; ++id)
    daemon_->add_device({{id, 0x12AB, id, "FLOOD-" + std::to_string(id)}, "127.0.0.1", 1}, true);  // port 1: refused
  ASSERT_TRUE(eventually([&] {
    boost::lock_guard<boost::mutex> guard(context().connection_manager->client_list_lock);
    return context().connection_manager->client_list.size() == kDevices;
  }));
  // The first try and at least one retry each.
  const auto refused = [&] {
    size_t n = 0;
    for (const auto& c : daemon_->connects()) n += c.result == tvlx::usbmuxd::kResultConnectionRefused;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return refused() >= 2 * kDevices; })) << refused();
  for (uint32_t id = 100; id < 100 + kDevices; ++id) daemon_->detach(id);
  ASSERT_TRUE(eventually([&] {
    boost::lock_guard<boost::mutex> guard(context().connection_manager->client_list_lock);
    return context().connection_manager->client_list.empty();
  }));
  // The real tablet still gets through.
  TabletSim& sim = connected_tablet();
  EXPECT_TRUE(sim.control_open());
}

}  // namespace
