// Which context a tablet's events act on, with a second tablet around: each
// row brings two tablets up, makes one event, and checks the client list,
// both routes of every listed tablet and the connect-status notifications
// the agent received for the event.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "tests/session/session_fixture.h"

namespace {

using namespace std::chrono_literals;


struct Route {
  std::u16string uuid;
  uint16_t usb;
  uint16_t wifi;
  bool operator==(const Route&) const = default;
};
struct Status {
  std::u16string uuid;
  uint16_t status;  // 1 connected, 2 disconnected
  bool operator==(const Status&) const = default;
  bool operator<(const Status& o) const { return std::tie(uuid, status) < std::tie(o.uuid, o.status); }
};
struct Outcome {
  std::vector<Route> routes;      // every listed tablet, by uuid
  std::vector<Status> statuses;  // sorted
  bool operator==(const Outcome&) const = default;
};

std::string text(const Outcome& o) {
  std::string out = "routes:";
  for (const auto& r : o.routes)
    out += " " + std::string(r.uuid.begin(), r.uuid.end()) + "=" + std::to_string(r.usb) + "/" + std::to_string(r.wifi);
  out += "; statuses:";
  for (const auto& s : o.statuses) out += " " + std::string(s.uuid.begin(), s.uuid.end()) + "=" + std::to_string(s.status);
  return out;
}

class TwoTabletRulesTest;
struct Row {
  const char* rule;
  // Brings the tablets up, clears the agent's messages, makes the event and
  // returns once its effect on the tablets can be seen.
  void (*run)(TwoTabletRulesTest&);
  Outcome expected;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.rule; }

class TwoTabletRulesTest : public SessionTest, public ::testing::WithParamInterface<Row> {
 public:
  using SessionTest::usb_state;
  using SessionTest::wifi_state;
  TabletSim& usb(uint32_t device_id, const std::u16string& uuid, uint16_t app_type, uint32_t key = 0) {
    TabletScript script;
    script.uuid = uuid;
    script.app_type = app_type;
    script.network_key = key;
    TabletSim& sim = usb_tablet(device_id, script);
    daemon_->attach(device_id);
    return sim;
  }
  // Connected, and the agent told so (before the event's messages are looked at).
  bool connected_usb(const std::u16string& uuid) {
    return eventually([&] { return usb_state(uuid) == 5; }) && agent_told(uuid, 1);
  }
  bool agent_told(const std::u16string& uuid, uint16_t status) {
    return eventually([&] {
      const auto o = outcome();
      return std::find(o.statuses.begin(), o.statuses.end(), Status{uuid, status}) != o.statuses.end();
    });
  }
  void detach(uint32_t device_id) { daemon_->detach(device_id); }
  TabletSim& wifi(const std::string& address, const std::u16string& uuid, uint32_t key) {
    TabletScript script;
    script.uuid = uuid;
    script.network_key = key;
    return wifi_tablet(address, script);
  }
  void forget_agent_messages() { tvlx::test::clear_agent_messages(); }
  bool listed(const std::u16string& uuid) { return static_cast<bool>(client(uuid)); }

  Outcome outcome() const {
    Outcome o;
    {
      boost::lock_guard<boost::mutex> guard(context().connection_manager->client_list_lock);
      for (const auto& c : context().connection_manager->client_list)
        if (c->client_info.client_uuid[0] != 0)  // a tablet that named itself
          o.routes.push_back({tvlx_tablet_field_text(c->client_info.client_uuid, 128),
                            state_of(c->usb_target),
                            state_of(c->wifi_target)});
    }
    std::sort(o.routes.begin(), o.routes.end(), [](const Route& a, const Route& b) { return a.uuid < b.uuid; });
    for (const auto& m : tvlx::test::agent_messages()) {
      if (m.header.message_id != TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS) continue;
      const auto& n = m.as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>();
      o.statuses.push_back({tvlx_tablet_field_text(n.client_info.client_uuid, 128), n.connect_status});
    }
    std::sort(o.statuses.begin(), o.statuses.end());
    return o;
  }
};

TEST_P(TwoTabletRulesTest, EventActsOnTheRightTablet) {
  // A pairing key stored by an earlier run, which a tablet may present.
  std::ofstream(folders_.config_file()) << "[common]\nclone_mode_checked=1\ntavolina_key=" << kStoredKey << "\n";
  start_core();
  const Row& row = GetParam();
  row.run(*this);
  // The event's last effects (a notification, a route reset) may still be on their way.
  eventually([&] { return outcome() == row.expected; });
  const Outcome got = outcome();
  EXPECT_EQ(got, row.expected) << row.rule << "\n  got      " << text(got) << "\n  expected " << text(row.expected);
}

const Row kRows[] = {
    {"result 31 for another tablet of the same app type",
     [](TwoTabletRulesTest& t) {
       t.usb(7, u"ipad-a", 1);
       ASSERT_TRUE(t.connected_usb(u"ipad-a"));
       t.forget_agent_messages();
       TabletSim& b = t.usb(8, u"ipad-b", 1);
       ASSERT_TRUE(b.wait_for([](const auto& all) { return has_from_pc(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse); }, 30s));
       EXPECT_EQ(from_pc(b.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse)[0].header.message_reserved,
                 static_cast<uint32_t>(TVLX_ERROR_OTHER_CLIENT_CONNECTED));
     },
     // The refused tablet never names itself; the first is not disturbed.
     {{{u"ipad-a", 5, 0}}, {}}},
    {"no result 31 for a tablet of another app type",
     [](TwoTabletRulesTest& t) {
       t.usb(7, u"ipad-a", 1);
       ASSERT_TRUE(t.connected_usb(u"ipad-a"));
       t.forget_agent_messages();
       t.usb(8, u"tablet-b", 2);
       ASSERT_TRUE(t.connected_usb(u"tablet-b"));
     },
     {{{u"ipad-a", 5, 0}, {u"tablet-b", 5, 0}}, {{u"tablet-b", 1}}}},
    {"Detached of a connected iPad tells the agent connect-status 2",
     [](TwoTabletRulesTest& t) {
       t.usb(7, u"ipad-a", 1);
       t.usb(8, u"tablet-b", 2);
       ASSERT_TRUE(t.connected_usb(u"ipad-a"));
       ASSERT_TRUE(t.connected_usb(u"tablet-b"));
       t.forget_agent_messages();
       t.detach(7);
       ASSERT_TRUE(eventually([&] { return !t.listed(u"ipad-a"); }));
     },
     // Told by the Detached, and again by the closed connection's reader
     // (the iPad had a keep-alive).
     {{{u"tablet-b", 5, 0}}, {{u"ipad-a", 2}, {u"ipad-a", 2}}}},
    {"Detached keeps a context the Wi-Fi route still uses",
     [](TwoTabletRulesTest& t) {
       t.usb(7, u"ipad-a", 1, kStoredKey);
       ASSERT_TRUE(t.connected_usb(u"ipad-a"));
       // The same iPad found on Wi-Fi joins its USB context.
       t.wifi("127.0.0.61", u"ipad-a", kStoredKey);
       ASSERT_TRUE(eventually([&] { return t.wifi_state(u"ipad-a") == 5 && t.usb_state(u"ipad-a") == 5; }));
       t.forget_agent_messages();
       t.detach(7);
       ASSERT_TRUE(eventually([&] { return t.usb_state(u"ipad-a") == 0; }));
     },
     {{{u"ipad-a", 0, 5}}, {}}},
    {"a new USB key voids the Wi-Fi pairing of the same app type",
     [](TwoTabletRulesTest& t) {
       TabletSim& w = t.wifi("127.0.0.62", u"wifi-w", kStoredKey);
       ASSERT_TRUE(eventually([&] { return t.wifi_state(u"wifi-w") == 5; }));
       ASSERT_TRUE(t.agent_told(u"wifi-w", 1));
       t.forget_agent_messages();
       // Another iPad of that app type, without the key: it gets a new one.
       TabletSim& u = t.usb(8, u"ipad-u", 1);
       ASSERT_TRUE(t.connected_usb(u"ipad-u"));
       EXPECT_EQ(from_pc(u.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse)[0].header.message_reserved,
                 static_cast<uint32_t>(TVLX_ERROR_NETWORK_KEY_GENERATED));
       ASSERT_TRUE(eventually([&] { return !w.control_open(); }));
     },
     {{{u"ipad-u", 5, 0}}, {{u"ipad-u", 1}, {u"wifi-w", 2}}}},
};

INSTANTIATE_TEST_SUITE_P(Rules, TwoTabletRulesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return "row" + std::to_string(info.index); });

}  // namespace
