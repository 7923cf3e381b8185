/*
 * Runs a session end to end on loopback: a usbmux daemon, simulated tablets and the core that
 * connects to them. The constructor starts the daemon and puts its address in the environment
 * before a test can start the core. Tests then poll the messages a tablet recorded, or the route
 * states in the core's client contexts. Teardown ends the core first, then the tablets, then the
 * daemon.
 */
#include "tests/session/session_fixture.h"

#include <cstdlib>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_records.h"

namespace {

// Port 0 lets the system pick a free port, so the real one is known only after start() and is read
// back through port() or control_port().
const boost::asio::ip::tcp::endpoint kLoopbackAny(boost::asio::ip::make_address_v4("127.0.0.1"), 0);

}  // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the clock, so even a zero limit gets one check.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Matches keep the order of `all`, so back() is the latest of them.
std::vector<RecordedMessage> from_pc(const std::vector<RecordedMessage>& all, uint16_t id, uint16_t type) {
  std::vector<RecordedMessage> found;
  for (const auto& m : all)
    if (m.from_pc && !m.data_connection && m.header.message_id == id && m.header.message_type == type) found.push_back(m);
  return found;
}

bool has_from_pc(const std::vector<RecordedMessage>& all, uint16_t id, uint16_t type) {
  return !from_pc(all, id, type).empty();
}

bool sent_by_tablet(const std::vector<RecordedMessage>& all, uint16_t id) {
  for (const auto& m : all)
    if (!m.from_pc && m.header.message_id == id) return true;
  return false;
}

bool connected(const TabletSim& sim) {
  return sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_CONNECT_COMPLETE); },
                      std::chrono::seconds(30));
}

SessionTest::SessionTest() {
  unsetenv("TVLX_TEST_CLOCK");
  daemon_ = std::make_unique<tvlx::usbmuxd::UsbmuxTestDaemon>(tvlx::tools::ListenAddress{"", kLoopbackAny});
  daemon_->set_close_on_detach(false);  // what the core closes itself is under test
  EXPECT_TRUE(daemon_->start());
  setenv("TVLX_USBMUX_ADDRESS", ("127.0.0.1:" + std::to_string(daemon_->port())).c_str(), 1);
}

SessionTest::~SessionTest() {
  // A test that cleans up the core itself clears started_, which keeps this from running a second
  // time.
  if (started_) core_->cleanup(kAllFlags);
  for (auto& s : sims_) {
    s->stop();
    s->join();
  }
  daemon_->stop();
  daemon_->join();
}

void SessionTest::start_core() {
  // A failed ASSERT leaves only this function: started_ stays false and the calling test carries
  // on.
  ASSERT_EQ(core_->init(kAllFlags), 0);
  started_ = true;
}

TabletSim& SessionTest::usb_tablet(uint32_t device_id, TabletScript script) {
  auto sim = std::make_unique<TabletSim>(script, kLoopbackAny, kLoopbackAny);
  EXPECT_TRUE(sim->start());
  // Device 7 gets 0x14100007 and "SIM-7", so each id yields its own values.
  daemon_->add_device({{device_id, 0x12AB, 0x14100000 + device_id, "SIM-" + std::to_string(device_id)}, "127.0.0.1",
                       sim->control_port()},
                      false);
  sims_.push_back(std::move(sim));
  // The vector holds pointers, so this reference stays valid when later tablets make it grow.
  return *sims_.back();
}

TabletSim& SessionTest::wifi_tablet(const std::string& address, TabletScript script) {
  const auto ip = boost::asio::ip::make_address_v4(address);
  auto sim = std::make_unique<TabletSim>(script, boost::asio::ip::tcp::endpoint(ip, TVLX_TABLET_WIFI_CONTROL_PORT),
                                         boost::asio::ip::tcp::endpoint(ip, TVLX_TABLET_WIFI_DATA_PORT));
  EXPECT_TRUE(sim->start());
  sims_.push_back(std::move(sim));
  // The tablet must already be listening, because announcing it makes the core connect at once.
  announce_wifi(address);
  return *sims_.back();
}

void SessionTest::announce_wifi(const std::string& address) {
  const auto ip = boost::asio::ip::make_address_v4(address);
  // As the discovery does for a resolved service: a context with the
  // address and a ready Wi-Fi route, then connect every ready route.
  auto c = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  c->client_type = TVLX_CLIENT_TYPE_WIFI;
  c->service_address = ip.to_uint();
  c->wifi_target.state = TVLX_CLIENT_STATE_READY;
  {
    auto& manager = *context().connection_manager;
    // Covers taking the id and adding the entry together, and is released before the core is
    // called below.
    boost::lock_guard<boost::mutex> guard(manager.client_list_lock);
    c->client_id = manager.client_id_counter++;
    manager.client_list.push_back(c);
  }
  core_->symbol<int (*)(int)>("tvlx_server_core_noti_power_state_changed")(2);  // resume: connect all
}

ClientContextPtr SessionTest::client(const std::u16string& uuid) const {
  const auto m = context().connection_manager;
  if (!m) return {};
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  for (const auto& c : m->client_list)
    if (tvlx_tablet_field_text(c->client_info.client_uuid, 128) == uuid) return c;
  return {};
}

uint16_t state_of(__TVLX_CLIENT_TARGET& route) {
  boost::lock_guard<boost::mutex> guard(route.state_lock);
  return route.state;
}

uint16_t SessionTest::usb_state(const std::u16string& uuid) const {
  const auto c = client(uuid);
  // 0xFFFF means no such client, so a poll can begin before the context exists.
  return c ? state_of(c->usb_target) : 0xFFFF;
}

uint16_t SessionTest::wifi_state(const std::u16string& uuid) const {
  const auto c = client(uuid);
  return c ? state_of(c->wifi_target) : 0xFFFF;
}
