/*
 * Runs the core against simulated tablets behind a simulated usbmux daemon, all on loopback.
 * start() brings up the platform host, the daemon, the simulators and last the core, which has to
 * find the others in place; the destructor goes the opposite way. Tablets are then attached and
 * detached through the daemon, and the state queries read the core's client list under its locks.
 * Queries and attach calls need a successful start(), as they use the core and daemon without a
 * check.
 */
#include "bench/session/session_rig.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/tablet_protocol/tablet_codec.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"
#include "tests/support/product_host.h"

namespace {

// Port 0 lets the system pick a free port, so the real one is asked for after the start.
const boost::asio::ip::tcp::endpoint kLoopbackAny(boost::asio::ip::make_address_v4("127.0.0.1"), 0);

}  // namespace

void put_display_list(__GLOBAL_CONTEXT& context, const std::u16string& name, uint32_t width, uint32_t height,
                      int16_t rotation) {
  // Held for the whole rewrite, so that others who take this lock never see the cleared or
  // half-filled list.
  boost::lock_guard<boost::mutex> guard(context.display_list_lock);
  TVLX_DISPLAY_LIST& list = context.display_list;
  std::memset(&list, 0, sizeof(list));
  list.display_info_count = 1;
  TVLX_DISPLAY_INFO& d = list.display_info[0];
  d.width = d.aw = d.sw = width;
  d.height = d.ah = d.sh = height;
  d.pixelbytes = 4;
  d.rotation = rotation;
  d.display_name_length = uint32_t(tvlx_tablet_field_set(d.display_name, 256, name));
  d.target_info_count = 1;
  d.targets[0].prefered_width = width;
  d.targets[0].preferred_height = height;
}

bool wait_until(const std::function<bool()>& done, int limit_ms) {
  // The condition is tested before each sleep and once more at the end. With a limit of 12 it is
  // tested at 0, 5, 10 and 15 ms, then given up. Only the sleeps are counted, so a slow condition
  // makes the real wait longer.
  for (int waited = 0; !done(); waited += 5) {
    if (waited >= limit_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

SessionRig::SessionRig(int tablets) : tablets_(tablets), folders_("session-rig") {}

SessionRig::~SessionRig() {
  // Cleanup runs only if init succeeded. The core goes first, while the tablets and the daemon it
  // talks to are still running.
  if (started_) core_->cleanup(-1);
  core_.reset();
  for (auto& s : sims_) {
    s->stop();
    s->join();
  }
  if (daemon_) {
    daemon_->stop();
    daemon_->join();
  }
  host_.stop();
}

bool SessionRig::start() {
  unsetenv("TVLX_TEST_CLOCK");  // real periods and pauses
  if (!tvlx::test::start_product_host(host_)) return false;
  daemon_ = std::make_unique<tvlx::usbmuxd::UsbmuxTestDaemon>(tvlx::tools::ListenAddress{"", kLoopbackAny});
  if (!daemon_->start()) return false;
  // Set before the core is initialised, with the port the daemon was given.
  setenv("TVLX_USBMUX_ADDRESS", ("127.0.0.1:" + std::to_string(daemon_->port())).c_str(), 1);
  for (int i = 0; i < tablets_; ++i) {
    tvlx::sim::TabletScript script;
    script.app_type = static_cast<uint16_t>(i + 1);
    script.uuid = u"rig-tablet-" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    auto sim = std::make_unique<tvlx::sim::TabletSim>(script, kLoopbackAny, kLoopbackAny);
    if (!sim->start()) return false;
    const uint32_t id = static_cast<uint32_t>(i + 1);
    // Device ids start at 1, so tablet 0 is device 1 with serial RIG-1. attach_all and detach_all
    // work out the same ids and must change along with this.
    daemon_->add_device({{id, 0x12AB, 0x14100000 + id, "RIG-" + std::to_string(id)}, "127.0.0.1", sim->control_port()},
                        false);
    sims_.push_back(std::move(sim));
  }
  core_ = std::make_unique<tvlx::test::CoreLibrary>();
  if (core_->init(-1) != 0) return false;
  started_ = true;
  return true;
}

void SessionRig::attach_all() {
  for (int i = 0; i < tablets_; ++i) daemon_->attach(static_cast<uint32_t>(i + 1));
}

void SessionRig::detach_all() {
  for (int i = 0; i < tablets_; ++i) daemon_->detach(static_cast<uint32_t>(i + 1));
}

bool SessionRig::all_connected() const {
  const auto m = core_->context().connection_manager;
  if (!m) return false;
  // The list lock is taken before each client's state lock; code that needs both should keep this
  // order to avoid a deadlock.
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  int connected = 0;
  for (const auto& c : m->client_list) {
    boost::lock_guard<boost::mutex> state(c->usb_target.state_lock);
    connected += c->usb_target.state == TVLX_CLIENT_STATE_CONNECTED;
  }
  // The count must match exactly: one tablet still connecting, or one connected client too many,
  // gives false.
  return connected == tablets_;
}

bool SessionRig::all_closed() const {
  for (const auto& s : sims_)
    if (s->control_open()) return false;
  return true;
}

size_t SessionRig::client_count() const {
  const auto m = core_->context().connection_manager;
  // Without a connection manager there are no clients, so this counts as 0 and not as an error.
  if (!m) return 0;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  return m->client_list.size();
}

void SessionRig::put_display(const std::u16string& name, uint32_t width, uint32_t height, int16_t rotation) {
  put_display_list(core_->context(), name, width, height, rotation);
}
