// Tablets announced by avahi-publish on the test program's private network
// are found by the core through Avahi's DNS-SD library, resolved to their
// 127.0.0.N addresses and connected through the Wi-Fi handshake; tablets
// whose announcement goes are let go unless they hold a Wi-Fi session.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/endian/conversion.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "server_core/transport/wifi/discovery_manager.h"
#include "tests/session/session_fixture.h"
#include "tests/support/log_lines.h"
#include "tests/wifi/private_network.h"
#include "tools/tablet_sim/wifi_announce.h"

namespace {

using namespace std::chrono_literals;
using tvlx::sim::WifiAnnouncer;

constexpr uint32_t kPairedKey = 0x2F6B91C3;

uint32_t ipv4(const std::string& text) { return boost::asio::ip::make_address_v4(text).to_uint(); }

class WifiDiscoveryTest : public SessionTest {
 protected:
  // The machine's DNS-SD library, in place of the test folders' empty network.
  WifiDiscoveryTest() { setenv("TVLX_DNS_SD_LIBRARY", "libdns_sd.so.1", 1); }
  void SetUp() override {
    if (!tvlx::test::private_network_problem().empty()) GTEST_SKIP() << tvlx::test::private_network_problem();
  }
  ~WifiDiscoveryTest() override {
    for (auto& a : announcers_) EXPECT_EQ(a->stop(), 0) << "avahi-publish";
  }

  // The settings the core starts with: the key of tablets paired before,
  // and the address of the last Wi-Fi tablet (host byte order; 0: none).
  void write_settings(uint32_t cached_address = 0) {
    std::ofstream out(folders_.config_file());
    out << "[common]\ntavolina_key=" << kPairedKey << "\n";
    if (cached_address != 0) out << "tavolina_target=" << cached_address << "\n";
  }

  WifiAnnouncer& announce(const std::string& name, const std::string& address, const std::string& host = "") {
    announcers_.push_back(std::make_unique<WifiAnnouncer>());
    EXPECT_TRUE(announcers_.back()->start(name, address, TVLX_TABLET_WIFI_CONTROL_PORT, host));
    return *announcers_.back();
  }

  // A tablet app listening on `address` with the paired key.
  TabletSim& tablet_at(const std::string& address, TabletScript script) {
    const auto ip = boost::asio::ip::make_address_v4(address);
    sims_.push_back(std::make_unique<TabletSim>(script,
                                                boost::asio::ip::tcp::endpoint(ip, TVLX_TABLET_WIFI_CONTROL_PORT),
                                                boost::asio::ip::tcp::endpoint(ip, TVLX_TABLET_WIFI_DATA_PORT)));
    EXPECT_TRUE(sims_.back()->start());
    return *sims_.back();
  }

  static TabletScript paired(const std::u16string& uuid) {
    TabletScript script;
    script.network_key = kPairedKey;
    script.uuid = uuid;
    return script;
  }

  size_t clients_at(const std::string& address) const {
    const auto m = context().connection_manager;
    boost::lock_guard<boost::mutex> guard(m->client_list_lock);
    size_t n = 0;
    for (const auto& c : m->client_list) n += c->service_address == ipv4(address);
    return n;
  }

  // Instances of the discovery resolved to `address`.
  size_t targets_at(const std::string& address) const {
    const auto m = context().discovery_manager;
    boost::lock_guard<boost::mutex> guard(m->lock);
    size_t n = 0;
    for (const auto& [name, t] : m->targets) n += t->service_address == boost::endian::native_to_big(ipv4(address));
    return n;
  }

  uint32_t generation() const { return context().discovery_manager->generation.load(); }

  // The lookup passes that end within `span` (each toggles the generation).
  int passes_within(std::chrono::milliseconds span) {
    int passes = 0;
    uint32_t g = generation();
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      if (generation() != g) {
        g = generation();
        ++passes;
      }
    }
    return passes;
  }

  // Waits for `count` lookup passes (each toggles the generation).
  bool passes(int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t g = generation();
      if (!eventually([&] { return generation() != g; })) return false;
    }
    return true;
  }

  std::vector<tvlx::test::LogLine> lines_after_cleanup() {
    core_->cleanup(kAllFlags);
    started_ = false;
    return log_lines();
  }

  std::vector<std::unique_ptr<WifiAnnouncer>> announcers_;
};

TEST_F(WifiDiscoveryTest, AnnouncedTabletsAreFoundResolvedAndConnected) {
  write_settings();
  start_core();
  announce("tablet-a", "127.0.0.41");
  announce("tablet-b", "127.0.0.42");
  ASSERT_TRUE(eventually([&] { return clients_at("127.0.0.41") == 1 && clients_at("127.0.0.42") == 1; }, 60s));
  // The apps start listening later: the connect threads keep trying.
  TabletSim& a = tablet_at("127.0.0.41", paired(u"tablet-a"));
  TabletSim& b = tablet_at("127.0.0.42", paired(u"tablet-b"));
  ASSERT_TRUE(eventually([&] {
    return wifi_state(u"tablet-a") == TVLX_CLIENT_STATE_CONNECTED && wifi_state(u"tablet-b") == TVLX_CLIENT_STATE_CONNECTED;
  }, 60s));
  EXPECT_EQ(a.control_connections(), 1);
  EXPECT_EQ(b.control_connections(), 1);

  // With a tablet on Wi-Fi no pass starts (one that began before the tablets
  // connected may still end), and a silent service keeps its tablet.
  EXPECT_EQ(announcers_[1]->stop(), 0);
  EXPECT_LE(passes_within(8s), 1);  // well over two pass periods
  EXPECT_EQ(wifi_state(u"tablet-b"), TVLX_CLIENT_STATE_CONNECTED);

  const auto lines = lines_after_cleanup();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "remove client taget"), 0);
  EXPECT_GE(tvlx::test::find_log_line(lines, "new client taget - domain[local.] name[tablet-a] host[tvlx-tablet-127-0-0-41.local.]"), 0);
}

TEST_F(WifiDiscoveryTest, VanishedServiceIsRemovedAPassLaterUnlessKeyExchanged) {
  write_settings();
  start_core();
  TabletScript holds = paired(u"holds-key");
  holds.send_connect_complete = false;  // stays key-exchanged: the lookup keeps browsing
  tablet_at("127.0.0.44", holds);
  announce("no-app", "127.0.0.43");
  announce("holds-key", "127.0.0.44");
  ASSERT_TRUE(eventually([&] {
    return clients_at("127.0.0.43") == 1 && wifi_state(u"holds-key") == TVLX_CLIENT_STATE_KEY_EXCHANGED;
  }, 60s));
  for (auto& a : announcers_) EXPECT_EQ(a->stop(), 0);
  // Unseen by the next browse, taken away when that browse is processed.
  int passes_seen = 0;
  uint32_t g = generation();
  ASSERT_TRUE(eventually([&] {
    if (generation() != g) {
      g = generation();
      ++passes_seen;
    }
    return clients_at("127.0.0.43") == 0;
  }, 60s));
  EXPECT_LE(passes_seen, 3);
  ASSERT_TRUE(passes(1));  // the same processing has let go of the other one too
  EXPECT_EQ(clients_at("127.0.0.44"), 1u);
  EXPECT_EQ(wifi_state(u"holds-key"), TVLX_CLIENT_STATE_KEY_EXCHANGED);

  const auto lines = lines_after_cleanup();
  EXPECT_GE(tvlx::test::find_log_line(lines, "remove client taget - domain[local.] name[no-app]"), 0);
  EXPECT_GE(tvlx::test::find_log_line(lines, "find matched device wifi, but already connect complete address : 127.0.0.44"), 0);
}

TEST_F(WifiDiscoveryTest, TwoInstancesOnOneAddressMakeOneClient) {
  write_settings();
  start_core();
  announce("first", "127.0.0.45", "tvlx-shared.local");
  announce("second", "", "tvlx-shared.local");
  ASSERT_TRUE(eventually([&] { return targets_at("127.0.0.45") == 2; }, 60s));
  ASSERT_TRUE(passes(2));
  EXPECT_EQ(clients_at("127.0.0.45"), 1u);
  const auto lines = lines_after_cleanup();
  EXPECT_GE(tvlx::test::find_log_line(lines, "device already connecting (target->service_address:127.0.0.45)"), 0);
}

TEST_F(WifiDiscoveryTest, PublishersComingAndGoing) {
  write_settings();
  start_core();
  const std::string addresses[] = {"127.0.0.51", "127.0.0.52", "127.0.0.53"};
  for (int round = 0; round < 2; ++round) {
    for (const auto& a : addresses) announce("churn-" + std::to_string(round) + "-" + a, a);
    ASSERT_TRUE(eventually([&] {
      for (const auto& a : addresses)
        if (clients_at(a) != 1) return false;
      return true;
    }, 60s)) << "round " << round;
    for (auto& a : announcers_) EXPECT_EQ(a->stop(), 0);
    ASSERT_TRUE(eventually([&] {
      for (const auto& a : addresses)
        if (clients_at(a) != 0) return false;
      return true;
    }, 60s)) << "round " << round;
  }
}

// The cached address needs no DNS-SD at all.
class CachedWifiTargetTest : public WifiDiscoveryTest {
 protected:
  void SetUp() override {}
};

TEST_F(CachedWifiTargetTest, CachedAddressIsTried) {
  write_settings(ipv4("127.0.0.46"));
  start_core();
  TabletSim& sim = tablet_at("127.0.0.46", paired(u"cached"));
  ASSERT_TRUE(eventually([&] { return wifi_state(u"cached") == TVLX_CLIENT_STATE_CONNECTED; }, 60s));
  EXPECT_EQ(sim.control_connections(), 1);
  EXPECT_EQ(clients_at("127.0.0.46"), 1u);
}

class NoDnsSdLibraryTest : public WifiDiscoveryTest {
 protected:
  void SetUp() override { setenv("TVLX_DNS_SD_LIBRARY", "/nonexistent/libdns_sd.so.1", 1); }
  ~NoDnsSdLibraryTest() override { unsetenv("TVLX_DNS_SD_LIBRARY"); }
};

TEST_F(NoDnsSdLibraryTest, EachPassLogsOneBrowseErrorAndSendsOneAlert) {
  write_settings();
  start_core();
  // Nothing else stops: a tablet on USB connects.
  usb_tablet(3, paired(u"usb-ipad"));
  daemon_->attach(3);
  ASSERT_TRUE(eventually([&] { return usb_state(u"usb-ipad") == TVLX_CLIENT_STATE_CONNECTED; }, 60s));
  ASSERT_TRUE(passes(3));
  const auto lines = lines_after_cleanup();
  const int browses = tvlx::test::count_log_lines(lines, "start service discovery for [_tvlna_vido._tcp]");
  EXPECT_GE(browses, 3);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "DNSServiceBrowse returned error: -65563"), browses);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "DNS-SD library not found"), 1);
  // The discovery's alerts (the adb scan, finding no adb here, has its own).
  int alerts = 0;
  for (const auto& m : tvlx::test::agent_messages()) {
    if (m.header.message_id != TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR) continue;
    const std::u16string code = tvlx_tablet_field_text(m.as<TVLX_AGENT_SERVICE_ERROR_NOTIFICATION>().alert_code, 9);
    if (code == u"A0020003") continue;
    EXPECT_EQ(code, u"A0020002");
    ++alerts;
  }
  EXPECT_EQ(alerts, browses);
}

TEST_F(WifiDiscoveryTest, SameTabletOnUsbAndWifiPrefersUsb) {
  write_settings();
  start_core();
  const TabletScript script = paired(u"both-ways");
  TabletSim& usb = usb_tablet(9, script);
  daemon_->attach(9);
  ASSERT_TRUE(eventually([&] { return usb_state(u"both-ways") == TVLX_CLIENT_STATE_CONNECTED; }, 60s));
  const auto usb_client = client(u"both-ways");
  TabletSim& wifi = tablet_at("127.0.0.47", script);
  announce("both-ways", "127.0.0.47");
  // The Wi-Fi route joins the USB tablet's context.
  ASSERT_TRUE(eventually([&] { return wifi_state(u"both-ways") == TVLX_CLIENT_STATE_CONNECTED; }, 60s));
  EXPECT_EQ(client(u"both-ways"), usb_client);
  EXPECT_EQ(usb_state(u"both-ways"), TVLX_CLIENT_STATE_CONNECTED);
  EXPECT_EQ(usb_client->client_type.load(), TVLX_CLIENT_TYPE_USBMUX | TVLX_CLIENT_TYPE_WIFI);
  EXPECT_EQ(clients_at("127.0.0.47"), 1u);
  EXPECT_EQ(context().connection_manager->client_list.size(), 1u);
  // What the PC tells the tablet goes on USB: the Wi-Fi route's completion
  // is answered with the environment notification there.
  EXPECT_TRUE(usb.wait_for([](const auto& all) {
    return from_pc(all, TVLX_MESSAGE_ID_SERVER_ENV_INFO, kNotification).size() == 2;
  }, 30s));
  EXPECT_TRUE(from_pc(wifi.messages(), TVLX_MESSAGE_ID_SERVER_ENV_INFO, kNotification).empty());
}

// Any host of the network can announce addresses: those that never pair
// keep to a bound (the oldest dropped first), and a paired tablet announced
// after them still connects.
TEST_F(WifiDiscoveryTest, UnpairedAnnouncementsAreBoundedAndAPairedTabletStillConnects) {
  write_settings();
  start_core();
  std::vector<std::string> bogus;
  for (int i = 0; i < 20; ++i) {
    bogus.push_back("127.0.0." + std::to_string(100 + i));
    announce("bogus-" + std::to_string(i), bogus.back());
  }
  const auto bogus_clients = [&] {
    size_t n = 0;
    for (const auto& a : bogus) n += clients_at(a);
    return n;
  };
  // Every announcement was found and handed to the connections.
  const auto handed_over = [&](const std::string& address) {
    const auto m = context().discovery_manager;
    boost::lock_guard<boost::mutex> guard(m->lock);
    for (const auto& [name, t] : m->targets)
      if (t->service_address == boost::endian::native_to_big(ipv4(address)) && t->state != TVLX_DISCOVERY_TARGET_NEW)
        return true;
    return false;
  };
  size_t most = 0;
  ASSERT_TRUE(eventually([&] {
    most = std::max(most, bogus_clients());
    for (const auto& a : bogus)
      if (!handed_over(a)) return false;
    return true;
  }, 60s));
  ASSERT_TRUE(eventually([&] { return bogus_clients() == 8; }));
  EXPECT_LE(most, 8u);

  TabletSim& real = tablet_at("127.0.0.99", paired(u"real-tablet"));
  announce("real-tablet", "127.0.0.99");
  ASSERT_TRUE(eventually([&] { return wifi_state(u"real-tablet") == TVLX_CLIENT_STATE_CONNECTED; }, 60s));
  EXPECT_EQ(real.control_connections(), 1);
  EXPECT_LE(bogus_clients(), 8u);
  const auto lines = lines_after_cleanup();
  EXPECT_GE(tvlx::test::count_log_lines(lines, "too many unpaired wifi devices, the oldest dropped"), 12);
}

// Connects to addresses that never answer (their SYNs dropped: a listener
// whose backlog is full) each wait their whole limit: only a few run at
// once, as the kernel's own socket table shows, and every address gets its turn.
TEST_F(WifiDiscoveryTest, ConnectAttemptsToSilentAddressesRunAFewAtATime) {
  write_settings();
  start_core();
  struct Silent {
    int listener = -1;
    int filler = -1;
  };
  std::vector<Silent> silent(7);
  std::vector<std::string> addresses;
  for (size_t i = 0; i < silent.size(); ++i) {
    addresses.push_back("127.0.0." + std::to_string(130 + i));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(TVLX_TABLET_WIFI_CONTROL_PORT);
    ::inet_pton(AF_INET, addresses.back().c_str(), &a.sin_addr);
    silent[i].listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(silent[i].listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(silent[i].listener, 0), 0);
    // One connection fills the accept queue: the kernel drops every later SYN.
    silent[i].filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(silent[i].filler, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  for (const auto& a : addresses) announce_wifi(a);
  // SYN_SENT sockets (state 02) towards each address's control port.
  const auto syn_sent = [&] {
    std::set<std::string> waiting;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "02") continue;
      for (const auto& a : addresses) {
        // The address as the kernel prints it: its bytes in network order, read as a number.
        const uint32_t ip = boost::endian::native_to_big(ipv4(a));
        char wanted[16];
        std::snprintf(wanted, sizeof(wanted), "%08X:%04X", ip, TVLX_TABLET_WIFI_CONTROL_PORT);
        if (remote == wanted) waiting.insert(a);
      }
    }
    return waiting;
  };
  std::set<std::string> tried;
  size_t most = 0;
  ASSERT_TRUE(eventually([&] {
    const auto now = syn_sent();
    most = std::max(most, now.size());
    tried.insert(now.begin(), now.end());
    return tried.size() == addresses.size();
  }, 60s)) << tried.size() << " of " << addresses.size() << " addresses tried";
  EXPECT_LE(most, 4u);
  EXPECT_GE(most, 1u);
  core_->cleanup(kAllFlags);
  started_ = false;
  for (auto& s : silent) {
    EXPECT_EQ(::close(s.filler), 0);
    EXPECT_EQ(::close(s.listener), 0);
  }
}

}  // namespace
