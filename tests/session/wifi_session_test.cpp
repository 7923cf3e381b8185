// A tablet on Wi-Fi, reached at its service address: a paired tablet
// connects; a tablet without the key, or one that skips the key exchange,
// gets nothing but the answers to connect-port and network-key and is let go.
#include <gtest/gtest.h>

#include "common/tablet_protocol/tablet_codec.h"
#include "tests/session/session_fixture.h"

namespace {

using namespace std::chrono_literals;

// Pairs a tablet over USB (the key is made there) and unplugs it: the
// tablet keeps the key, the PC has it stored.
uint32_t pair_over_usb(SessionTest& test, TabletSim& sim) {
  sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_CONNECT_COMPLETE); }, 30s);
  return sim.script().network_key;
}

// Every answer or notification the PC sent on the control connection.
std::vector<uint16_t> pc_ids(const std::vector<RecordedMessage>& all, int session) {
  std::vector<uint16_t> ids;
  for (const auto& m : all)
    if (m.from_pc && m.session == session) ids.push_back(m.header.message_id);
  return ids;
}

class WifiSessionTest : public SessionTest {
 protected:
  uint32_t paired_key() {
    TabletSim& usb = usb_tablet(7);
    daemon_->attach(7);
    const uint32_t key = pair_over_usb(*this, usb);
    EXPECT_NE(key, 0u);
    daemon_->detach(7);
    EXPECT_TRUE(eventually([&] { return !client(TabletScript{}.uuid); }));
    return key;
  }
};

TEST_F(WifiSessionTest, PairedTabletConnects) {
  start_core();
  TabletScript script;
  script.network_key = paired_key();
  script.uuid = u"wifi-tablet";
  TabletSim& sim = wifi_tablet("127.0.0.31", script);
  ASSERT_TRUE(sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_CONNECT_COMPLETE); }, 30s));
  ASSERT_TRUE(eventually([&] { return wifi_state(u"wifi-tablet") == TVLX_CLIENT_STATE_CONNECTED; }));
  const auto key_answers = from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse);
  ASSERT_EQ(key_answers.size(), 1u);
  EXPECT_EQ(key_answers[0].header.message_reserved, 0u);
  EXPECT_EQ(tvlx_tablet_body_as<TVLX_NETWORK_KEY>(key_answers[0].body.data(), 6).network_key, script.network_key);
  EXPECT_EQ(sim.data_connections(), 1);
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification); }, 30s));
}

TEST_F(WifiSessionTest, TabletWithoutTheKeyIsDroppedUnanswered) {
  start_core();
  const struct {
    const char* address;
    uint32_t key;
  } cases[] = {{"127.0.0.32", 0}, {"127.0.0.33", 0x1234}};
  for (const auto& c : cases) {
    TabletScript script;
    script.network_key = c.key;
    script.learn_key = false;
    script.uuid = u"no-key-" + std::u16string(1, static_cast<char16_t>(u'0' + (c.key & 7)));
    TabletSim& sim = wifi_tablet(c.address, script);
    ASSERT_TRUE(sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY); }, 30s));
    EXPECT_TRUE(eventually([&] { return !client(script.uuid); })) << c.address;
    EXPECT_TRUE(eventually([&] { return !sim.control_open(); })) << c.address;
    EXPECT_FALSE(has_from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse)) << c.address;
  }
}

TEST_F(WifiSessionTest, PeerSkippingTheKeyExchangeGetsOnlyConnectPortAnswered) {
  start_core();
  TabletScript script;
  script.skip_key_exchange = true;
  script.uuid = u"skipper";
  TabletSim& sim = wifi_tablet("127.0.0.34", script);
  ASSERT_TRUE(eventually([&] { return sim.control_connections() == 1; }));
  const auto connected_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_SET_STYLUS_INFO); }, 30s));
  // Every other request, notification and data message.
  const uint16_t requests[] = {4, 5, 6, 20, 24, 25};
  for (uint16_t id : requests) sim.send_control(tvlx_tablet_encode(id, kRequest, 0, 0, nullptr, 0));
  const TVLX_ENCODE_MODE mode{8};
  sim.send_control(tvlx_tablet_encode(21, kRequest, 0, 0, &mode, sizeof(mode)));
  const char16_t name[] = u"\\\\.\\DISPLAY1";
  sim.send_control(tvlx_tablet_encode(7, kRequest, 0, 0, name, sizeof(name)));
  TVLX_VIRTUAL_DISPLAY_INFO vd{};
  vd.resolution_count = 1;
  vd.resolutions[0] = {2732, 2048, 1};
  sim.send_control(tvlx_tablet_encode(26, kRequest, 0, 0, &vd, sizeof(vd)));
  const TVLX_CLIENT_FRAME_TIMING timing{{1, 2, 3, 4}};
  sim.send_control(tvlx_tablet_encode(12, kNotification, 0, 0, &timing, sizeof(timing)));
  sim.send_control(tvlx_tablet_encode(8, kNotification, 5, 0, nullptr, 0));
  const TVLX_STYLUS_EVENT pen{1, 1, 100, 100, 10, 0, 0, {}};
  sim.send_data(tvlx_tablet_encode(100, TVLX_MESSAGE_TYPE_DATA, 0, 0, &pen, sizeof(pen)));

  ASSERT_TRUE(eventually([&] { return !sim.control_open(); }, 30s));
  const auto open_for = std::chrono::steady_clock::now() - connected_at;
  EXPECT_GE(open_for, 2500ms);
  EXPECT_LE(open_for, 20000ms);  // generous: a loaded machine is slow to close it, never early
  EXPECT_EQ(pc_ids(sim.messages(), 1), std::vector<uint16_t>{TVLX_MESSAGE_ID_CONNECT_PORT});
  EXPECT_EQ(wifi_state(u"skipper"), 0xFFFF);  // never identified: no client carries its uuid
  // The route went back to none and is not connected again.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sim.control_connections(), 1);
}

TEST_F(WifiSessionTest, SecondConnectionMustExchangeTheKeyAgain) {
  start_core();
  TabletScript script;
  script.network_key = paired_key();
  script.uuid = u"wifi-again";
  TabletSim& sim = wifi_tablet("127.0.0.35", script);
  ASSERT_TRUE(eventually([&] { return wifi_state(u"wifi-again") == TVLX_CLIENT_STATE_CONNECTED; }));
  // The same tablet comes back without presenting the key.
  script.skip_key_exchange = true;
  sim.set_script(script);
  sim.close_control();
  ASSERT_TRUE(eventually([&] { return sim.control_connections() == 2; }));
  ASSERT_TRUE(sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_CONNECT_COMPLETE) &&
                                                        all.back().session == 2; }, 30s));
  ASSERT_TRUE(eventually([&] { return !sim.control_open(); }, 30s));
  EXPECT_EQ(pc_ids(sim.messages(), 2), std::vector<uint16_t>{TVLX_MESSAGE_ID_CONNECT_PORT});
  EXPECT_NE(wifi_state(u"wifi-again"), TVLX_CLIENT_STATE_CONNECTED);
}

}  // namespace
