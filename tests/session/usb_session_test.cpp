// An iPad on USB through the usbmux daemon: the handshake to the connected
// state, the network key, keep-alives, refusals, and the ways back.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "tests/session/session_fixture.h"
#include "tests/support/agent_host.h"
#include "tests/support/log_lines.h"

namespace {

using namespace std::chrono_literals;


uint32_t answered_key(const RecordedMessage& m) {
  return tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body.data(), m.body.size()).network_key;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SessionTest, UsbTabletPairsConnectsAndKeepsAlive) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_SET_STYLUS_INFO, kResponse); }, 30s));

  const auto all = sim.messages();
  // Every request of the handshake was answered, on the control connection.
  for (uint16_t id : {TVLX_MESSAGE_ID_CONNECT_PORT, TVLX_MESSAGE_ID_SET_CLIENT_INFO, TVLX_MESSAGE_ID_SET_STYLUS_INFO}) {
    const auto answers = from_pc(all, id, kResponse);
    ASSERT_EQ(answers.size(), 1u) << id;
    EXPECT_EQ(answers[0].header.message_reserved, 0u) << id;
    EXPECT_EQ(answers[0].header.message_ver, 103u);
  }
  // First pairing: a new key, never 0, answered with 1001 and kept by the tablet.
  const auto key_answers = from_pc(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse);
  ASSERT_EQ(key_answers.size(), 1u);
  EXPECT_EQ(key_answers[0].header.message_reserved, 1001u);
  ASSERT_EQ(key_answers[0].body.size(), 6u);
  const uint32_t key = answered_key(key_answers[0]);
  EXPECT_NE(key, 0u);
  EXPECT_EQ(sim.script().network_key, key);
  // The data connection was opened to the port the tablet named, through the daemon.
  EXPECT_EQ(sim.data_connections(), 1);
  bool data_connect = false;
  for (const auto& c : daemon_->connects()) data_connect |= c.port == sim.data_port() && c.result == 0;
  EXPECT_TRUE(data_connect);
  // The environment notification follows connect-complete.
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_SERVER_ENV_INFO, kNotification); }, 30s));
  EXPECT_EQ(from_pc(sim.messages(), TVLX_MESSAGE_ID_SERVER_ENV_INFO, kNotification)[0].body.size(), 976u);

  // Keep-alives numbered 1, 2, 3 from the connected moment, about 2 s apart.
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return from_pc(a, TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification).size() >= 3; },
                           30s));
  const auto alive = from_pc(sim.messages(), TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(alive[i].header.message_seqnum, i + 1);
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(alive[2].when - alive[1].when);
  EXPECT_GE(gap.count(), 1500);
  EXPECT_EQ(usb_state(kUuid), TVLX_CLIENT_STATE_CONNECTED);

  // The agent heard of it.
  ASSERT_TRUE(tvlx::test::wait_for_agent_messages(1));
  core_->cleanup(kAllFlags);
  started_ = false;
  bool status_connected = false;
  for (const auto& m : tvlx::test::agent_messages())
    if (m.header.message_id == TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS)
      status_connected |= m.as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>().connect_status == 1;
  EXPECT_TRUE(status_connected);

  // The key is stored sealed and never written to the log.
  const std::string ini = read_file(folders_.config_file());
  EXPECT_NE(ini.find("tavolina_key="), std::string::npos) << ini;
  EXPECT_EQ(ini.find(std::to_string(key)), std::string::npos) << ini;
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%x", key);
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.text.find(std::to_string(key)), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(hex), std::string::npos) << line.text;
  }
}

TEST_F(SessionTest, UsbReconnectPresentsTheStoredKeyAndGetsItBack) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  const uint32_t key = sim.script().network_key;

  // A broken control connection is connected again about 1 s later.
  const auto broken = std::chrono::steady_clock::now();
  sim.close_control();
  ASSERT_TRUE(eventually([&] { return sim.control_connections() == 2; }));
  const auto pause = std::chrono::steady_clock::now() - broken;
  EXPECT_GE(pause, 900ms);
  ASSERT_TRUE(sim.wait_for([](const auto& all) {
    int completes = 0;
    for (const auto& m : all) completes += !m.from_pc && m.header.message_id == TVLX_MESSAGE_ID_CONNECT_COMPLETE;
    return completes == 2;
  }, 30s));
  const auto key_answers = from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse);
  ASSERT_EQ(key_answers.size(), 2u);
  EXPECT_EQ(key_answers[1].header.message_reserved, 0u);
  EXPECT_EQ(answered_key(key_answers[1]), key);
  EXPECT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
}

TEST_F(SessionTest, ProtocolVersionsOtherThan103AreRefused) {
  start_core();
  struct Case {
    uint32_t device;
    uint32_t version;
    uint32_t result;
  };
  for (const Case c : {Case{11, 102, 11}, Case{12, 104, 12}}) {
    TabletScript script;
    script.protocol_version = c.version;
    script.uuid = u"version-" + std::u16string(1, static_cast<char16_t>(u'0' + c.version % 10));
    TabletSim& sim = usb_tablet(c.device, script);
    daemon_->attach(c.device);
    ASSERT_TRUE(sim.wait_for([](const auto& all) { return has_from_pc(all, TVLX_MESSAGE_ID_CONNECT_PORT, kResponse); }, 30s));
    const auto answer = from_pc(sim.messages(), TVLX_MESSAGE_ID_CONNECT_PORT, kResponse)[0];
    EXPECT_EQ(answer.header.message_reserved, c.result);
    EXPECT_EQ(answer.header.message_length, 0u);
  }
  // No data connection follows a refused version.
  std::this_thread::sleep_for(1500ms);
  for (const auto& sim : sims_) EXPECT_EQ(sim->data_connections(), 0);
}

TEST_F(SessionTest, RefusedKeyExchangesCarryKeyZero) {
  start_core();
  TabletSim& first = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(first));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  // Another tablet of the same app type on USB: 31, key 0.
  TabletScript other;
  other.uuid = u"second-tablet";
  TabletSim& second = usb_tablet(8, other);
  daemon_->attach(8);
  ASSERT_TRUE(second.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse); }, 30s));
  const auto answer = from_pc(second.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse)[0];
  EXPECT_EQ(answer.header.message_reserved, 31u);
  EXPECT_EQ(answered_key(answer), 0u);
  EXPECT_FALSE(sent_by_tablet(second.messages(), TVLX_MESSAGE_ID_CONNECT_COMPLETE));
  EXPECT_EQ(usb_state(kUuid), TVLX_CLIENT_STATE_CONNECTED);
}

// The tablet echoes the first keep-alive only; the route closes about 3 s
// after the first keep-alive left unanswered.
TEST_F(SessionTest, SilentTabletIsClosedAboutThreeSecondsAfterItsFirstMissedKeepAlive) {
  start_core();
  TabletScript script;
  script.echo_limit = 1;
  TabletSim& sim = usb_tablet(7, script);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(sim.wait_for([](const auto& a) {
    for (const auto& m : a)
      if (!m.from_pc && m.header.message_id == TVLX_MESSAGE_ID_KEEP_ALIVE) return true;
    return false;
  }, 30s));
  ASSERT_TRUE(eventually([&] { return !sim.control_open(); }, 30s));
  const auto closed = std::chrono::steady_clock::now();
  // Two at the 2 s period, then five quick retries between the check that
  // missed and the close.
  const auto alive = from_pc(sim.messages(), TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification);
  ASSERT_EQ(alive.size(), 7u);
  for (size_t i = 0; i < alive.size(); ++i) EXPECT_EQ(alive[i].header.message_seqnum, i + 1);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(closed - alive[1].when);
  EXPECT_GE(after.count(), 2500);
  EXPECT_LE(after.count(), 4500);
}

TEST_F(SessionTest, DetachClosesBothConnectionsAndNoConnectFollows) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  // Control and data Connect, as the daemon recorded them.
  ASSERT_TRUE(eventually([&] { return daemon_->connects().size() == 2; }));
  const size_t connects = daemon_->connects().size();
  daemon_->detach(7);
  ASSERT_TRUE(eventually([&] { return !sim.control_open(); }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(daemon_->connects().size(), connects);
  EXPECT_EQ(sim.control_connections(), 1);
  EXPECT_FALSE(client(kUuid));  // a USB-only tablet leaves the list
}

TEST_F(SessionTest, TwoAttachedEventsForOneDeviceMakeOneClient) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  daemon_->repeat_attached(7);
  std::this_thread::sleep_for(500ms);
  {
    boost::lock_guard<boost::mutex> guard(context().connection_manager->client_list_lock);
    EXPECT_EQ(context().connection_manager->client_list.size(), 1u);
  }
  EXPECT_EQ(sim.control_connections(), 1);
  core_->cleanup(kAllFlags);
  started_ = false;
  EXPECT_EQ(tvlx::test::count_log_lines(log_lines(), "do not proceed on the same device"), 1);
}

TEST_F(SessionTest, LostLinkRemovesUsbClientsAndComesBack) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  daemon_->drop_listeners();
  // The link is listened to again at once, the device reported again and
  // the tablet connected afresh on a new context.
  ASSERT_TRUE(eventually([&] { return daemon_->listen_count() == 2; }));
  ASSERT_TRUE(eventually([&] { return sim.control_connections() == 2; }));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  boost::lock_guard<boost::mutex> guard(context().connection_manager->client_list_lock);
  ASSERT_EQ(context().connection_manager->client_list.size(), 1u);
  EXPECT_EQ(context().connection_manager->client_list.front()->client_id, 1u);
}

TEST_F(SessionTest, AnalyticsFromTheAgentReachTheConnectedTablet) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  // Item 2, value 1: a 26-byte block with message_length 6, forwarded as it is.
  auto* m = agent_message(TVLX_MESSAGE_ID_ANALYTICS, kNotification, 26);
  const uint8_t body[6] = {2, 0, 2, 0, 0, 0};
  std::memcpy(reinterpret_cast<uint8_t*>(m) + 20, body, sizeof(body));
  core_->process_message(m);
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_ANALYTICS, kNotification); }, 30s));
  const auto got = from_pc(sim.messages(), TVLX_MESSAGE_ID_ANALYTICS, kNotification)[0];
  EXPECT_EQ(got.header.message_length, 6u);
  EXPECT_EQ(got.body, std::vector<uint8_t>(body, body + 6));
}

size_t keep_alives_in_session(const std::vector<RecordedMessage>& all, int session) {
  size_t n = 0;
  for (const auto& m : from_pc(all, TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification)) n += m.session == session;
  return n;
}

bool agent_heard_disconnected() {
  for (const auto& m : tvlx::test::agent_messages())
    if (m.header.message_id == TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS &&
        m.as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>().connect_status == 2)
      return true;
  return false;
}

// Connect-all (agent start, power resume) runs again and again while an iPad
// is attached and connects, and again while its broken control connection
// is reconnected: it never starts a second connect for a route that is
// being connected, and the reconnect never replaces the connection that
// connect-all made meanwhile.
TEST_F(SessionTest, ConnectAllDuringAttachAndReconnectKeepsTheConnectionMade) {
  start_core();
  const auto connect_all = core_->symbol<int (*)(int)>("tvlx_server_core_noti_power_state_changed");
  const auto connect_all_until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) connect_all(2);
    return done();
  };
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connect_all_until([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  // Long enough for a replaced connect to have closed the first connection.
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return keep_alives_in_session(a, 1) >= 2; }, 30s));
  EXPECT_EQ(sim.control_connections(), 1);
  EXPECT_FALSE(agent_heard_disconnected());

  sim.close_control();
  ASSERT_TRUE(connect_all_until(
      [&] { return sim.control_connections() == 2 && usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return keep_alives_in_session(a, 2) >= 2; }, 30s));
  EXPECT_EQ(sim.control_connections(), 2);
  EXPECT_EQ(usb_state(kUuid), TVLX_CLIENT_STATE_CONNECTED);
}

// Two iPads lose their control connections together: each reconnect also
// connects the other tablet's ready routes, and neither replaces a
// connection the other has just made; both end connected, once each.
TEST_F(SessionTest, TwoUsbTabletsReconnectingTogetherBothEndConnected) {
  start_core();
  TabletScript first, second;
  second.app_type = 2;  // one USB tablet per app type is connected at a time
  second.uuid = u"5A1B2C3D-0000-4000-8000-000000000B02";
  TabletSim& a = usb_tablet(7, first);
  TabletSim& b = usb_tablet(8, second);
  daemon_->attach(7);
  daemon_->attach(8);
  ASSERT_TRUE(eventually([&] {
    return usb_state(first.uuid) == TVLX_CLIENT_STATE_CONNECTED && usb_state(second.uuid) == TVLX_CLIENT_STATE_CONNECTED;
  }));
  a.close_control();
  b.close_control();
  for (TabletSim* sim : {&a, &b})
    ASSERT_TRUE(sim->wait_for([](const auto& all) { return keep_alives_in_session(all, 2) >= 3; }, 30s));
  EXPECT_EQ(a.control_connections(), 2);
  EXPECT_EQ(b.control_connections(), 2);
  EXPECT_EQ(usb_state(first.uuid), TVLX_CLIENT_STATE_CONNECTED);
  EXPECT_EQ(usb_state(second.uuid), TVLX_CLIENT_STATE_CONNECTED);
}

// A settings save whose write cannot finish (its temporary file is a FIFO
// nobody reads) holds up only the settings writer: the tablet's request 2,
// which saves its new section, is answered, and so are its other requests.
TEST_F(SessionTest, SettingsSavesNeverHoldUpTheIoThread) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  daemon_->attach(7);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_SET_STYLUS_INFO, kResponse); }, 30s));
  const std::string temporary = folders_.config_file() + ".tmp";
  // A save under way has its own temporary file there for a moment.
  ASSERT_TRUE(eventually([&] { return mkfifo(temporary.c_str(), 0600) == 0; }));
  struct Unblock {  // a reader lets the blocked write go on (it then fails on the FIFO and goes)
    std::string path;
    ~Unblock() {
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        eventually([&] { return access(path.c_str(), F_OK) != 0; }, 30s);
        close(fd);
      }
    }
  } unblock{temporary};
  const size_t before = from_pc(sim.messages(), TVLX_MESSAGE_ID_SET_CLIENT_INFO, kResponse).size();
  TVLX_CLIENT_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.client_app_type = 1;
  // The tablet's own uuid: a connection saves only the one section it named.
  tvlx_tablet_field_set(info.client_uuid, 128, kUuid);
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_CLIENT_INFO, kRequest, 0, 0, &info, sizeof(info)));
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, kRequest, 0, 0, nullptr, 0));
  EXPECT_TRUE(sim.wait_for([&](const auto& a) {
    return from_pc(a, TVLX_MESSAGE_ID_SET_CLIENT_INFO, kResponse).size() == before + 1 &&
           has_from_pc(a, TVLX_MESSAGE_ID_GET_ENCODE_MODE, kResponse);
  }, 20s));
}

}  // namespace
