// An Android tablet on USB through adb: the stand-in adb program of tools/
// forwards the core's local ports to the tablet simulator, as adb forwards
// them to the app on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/messages/agent_messages.h"
#include "tests/session/session_fixture.h"
#include "tools/adb_test_stub/adb_stub_wire.h"
#include "tools/adb_test_stub/adb_test_server.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "R58M12ABCDE";
constexpr int kDeviceArrival = 0x8000;
constexpr int kDeviceRemoveComplete = 0x8004;

class AdbSessionTest : public SessionTest {
 protected:
  AdbSessionTest() : server_(folders_.root() + "/adb.sock") {
    // The product's own adb, a copy no other test runs.
    std::filesystem::copy_file(TVLX_ADB_TEST_STUB, folders_.program() + "/adb");
    setenv(tvlx::adbstub::kSocketVariable, server_.socket_path().c_str(), 1);
    EXPECT_TRUE(server_.start());
  }
  ~AdbSessionTest() override {
    if (started_) core_->cleanup(kAllFlags);
    started_ = false;
    server_.stop();
    server_.join();
    unsetenv(tvlx::adbstub::kSocketVariable);
  }

  // A simulated Android tablet whose app port 53112 the stand-in adb reaches.
  TabletSim& android_tablet() {
    auto sim = std::make_unique<TabletSim>(TabletScript{}, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0),
                                           boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    EXPECT_TRUE(sim->start());
    sims_.push_back(std::move(sim));
    return *sims_.back();
  }
  void plug(const TabletSim& sim) {
    server_.set_device({kSerial, "device", {{TVLX_TABLET_USB_CONTROL_PORT, sim.control_port()}}});
    core_->symbol<int (*)(int)>("tvlx_server_core_noti_usb_changed")(kDeviceArrival);
  }
  void unplug() {
    server_.remove_device(kSerial);
    core_->symbol<int (*)(int)>("tvlx_server_core_noti_usb_changed")(kDeviceRemoveComplete);
  }
  ClientContextPtr adb_client() const {
    const auto m = context().connection_manager;
    if (!m) return {};
    boost::lock_guard<boost::mutex> guard(m->client_list_lock);
    for (const auto& c : m->client_list)
      if (c->client_type & TVLX_CLIENT_TYPE_ADB) return c;
    return {};
  }
  // The device ports of the current forwards of kSerial, sorted.
  std::vector<int> forwarded_ports() const {
    std::vector<int> ports;
    for (const auto& line : server_.forwards()) {
      const auto blank = line.rfind(' ');
      if (line.rfind(std::string(kSerial) + " ", 0) == 0) ports.push_back(std::stoi(line.substr(blank + 5)));
    }
    std::sort(ports.begin(), ports.end());
    return ports;
  }

  tvlx::adbstub::AdbTestServer server_;
};

}  // namespace

TEST_F(AdbSessionTest, AndroidTabletComesAndGoesThroughAdbForwards) {
  start_core();
  TabletSim& sim = android_tablet();
  plug(sim);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  const auto c = adb_client();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->client_type.load(), TVLX_CLIENT_TYPE_ADB);
  {
    boost::lock_guard<boost::mutex> guard(c->identity_lock);
    EXPECT_STREQ(c->serial_number, kSerial);
  }
  // Two forwards, to the control port and to the data port the app announced,
  // and both connections came through them.
  std::vector<int> expected = {TVLX_TABLET_USB_CONTROL_PORT, sim.data_port()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(forwarded_ports(), expected);
  EXPECT_EQ(sim.control_connections(), 1);
  EXPECT_EQ(sim.data_connections(), 1);
  EXPECT_EQ(server_.spliced_connections(), 2);
  // Stale forwards were looked for before the first forward; every run named the device.
  bool listed = false;
  for (const auto& call : server_.calls()) {
    listed |= call.args == std::vector<std::string>{"forward", "--list"};
    if (std::find(call.args.begin(), call.args.end(), "forward") != call.args.end() && call.args[1] != "--list") {
      EXPECT_EQ(call.args[0] + " " + call.args[1], std::string("-s ") + kSerial);
    }
  }
  EXPECT_TRUE(listed);

  // The usbmux link breaks and comes back: the adb route is not its concern.
  const int listens = daemon_->listen_count();
  daemon_->drop_listeners();
  ASSERT_TRUE(eventually([&] { return daemon_->listen_count() > listens; }));
  EXPECT_EQ(usb_state(kUuid), TVLX_CLIENT_STATE_CONNECTED);
  EXPECT_TRUE(sim.control_open());
  EXPECT_EQ(sim.control_connections(), 1);

  // Unplugged: the next scan lets the tablet go and closes its connections.
  unplug();
  ASSERT_TRUE(eventually([&] { return !adb_client(); }));
  EXPECT_TRUE(eventually([&] { return !sim.control_open(); }));

  // Plugged in again: a new context, connected again.
  plug(sim);
  ASSERT_TRUE(eventually([&] { return sim.control_connections() == 2; }));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  core_->cleanup(kAllFlags);
  started_ = false;
  // Clean-up stopped the product's own adb server.
  EXPECT_EQ(server_.calls().back().args, std::vector<std::string>{"kill-server"});
}

// An adb context's device id is 0, as is a Detached event's that names no
// device: only a context the usbmux daemon attached is its to remove.
TEST_F(AdbSessionTest, UsbmuxDetachedForIdZeroLeavesTheAdbTabletAlone) {
  start_core();
  TabletSim& sim = android_tablet();
  plug(sim);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  ASSERT_TRUE(eventually([&] { return daemon_->listen_count() == 1; }));
  tvlx::test::clear_agent_messages();
  daemon_->send_detached(0);
  // Events are handled in order: once the iPad attached after it is listed,
  // the Detached has been handled.
  TabletScript ipad;
  ipad.uuid = u"ipad-after";
  ipad.app_type = 2;
  usb_tablet(9, ipad);
  daemon_->attach(9);
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(client(u"ipad-after")); }));
  const auto c = adb_client();
  ASSERT_TRUE(c);
  EXPECT_EQ(usb_state(kUuid), TVLX_CLIENT_STATE_CONNECTED);
  EXPECT_TRUE(sim.control_open());
  EXPECT_EQ(sim.control_connections(), 1);
  for (const auto& m : tvlx::test::agent_messages()) {
    if (m.header.message_id == TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS) {
      EXPECT_NE(m.as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>().connect_status, 2);
    }
  }
}

TEST_F(AdbSessionTest, FailedForwardIsRetriedUntilItSucceeds) {
  start_core();
  TabletSim& sim = android_tablet();
  server_.set_forward_fails(true);
  plug(sim);
  const auto forward_runs = [&] {
    int n = 0;
    for (const auto& call : server_.calls())
      n += call.args.size() == 5 && call.args[2] == "forward" && call.args[4] == "tcp:53112";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return forward_runs() >= 2; }));
  EXPECT_EQ(sim.control_connections(), 0);
  EXPECT_EQ(usb_state(kUuid), 0xFFFF);  // no tablet has answered yet
  ASSERT_TRUE(adb_client());
  server_.set_forward_fails(false);
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
}

TEST_F(AdbSessionTest, ForwardMadeBeforeTheAppListensIsRetried) {
  start_core();
  TabletSim& sim = android_tablet();
  // adb accepts on the local port and closes at once while nothing listens
  // on the device's port: here a port just freed.
  uint16_t nobody = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    nobody = probe.local_endpoint().port();
  }
  server_.set_device({kSerial, "device", {{TVLX_TABLET_USB_CONTROL_PORT, nobody}}});
  core_->symbol<int (*)(int)>("tvlx_server_core_noti_usb_changed")(kDeviceArrival);
  const auto control_forwards = [&] {
    int n = 0;
    for (const auto& call : server_.calls()) n += call.args.size() == 5 && call.args[4] == "tcp:53112";
    return n;
  };
  // A second forward follows only once the first connection was closed.
  ASSERT_TRUE(eventually([&] { return control_forwards() >= 2; }));
  EXPECT_EQ(server_.spliced_connections(), 0);
  plug(sim);  // the app listens now
  ASSERT_TRUE(connected(sim));
  ASSERT_TRUE(eventually([&] { return usb_state(kUuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  EXPECT_EQ(sim.control_connections(), 1);
}
