// What the soak and the benchmark run the core in: a private platform host
// with both drivers, private folders, the test usbmux daemon, the core
// loaded as the agent loads it, and simulated iPads behind the daemon.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/devices/host_fixture.h"
#include "tests/support/agent_host.h"
#include "tests/support/test_env.h"
#include "tools/tablet_sim/tablet_sim.h"
#include "tools/usbmux_test_daemon/usbmux_test_daemon.h"

struct __TVLX_CLIENT_CONTEXT;
struct __GLOBAL_CONTEXT;

class SessionRig {
 public:
  // Tablet i is device i + 1 with app type i + 1 (one USB tablet per app type).
  explicit SessionRig(int tablets);
  ~SessionRig();

  bool start();
  void attach_all();
  void detach_all();
  // Whether every tablet's USB route is connected (5) in the core.
  bool all_connected() const;
  // Whether every tablet's control connection is closed.
  bool all_closed() const;
  size_t client_count() const;
  // The core's display list: one display of this name and picture size,
  // turned as `rotation` says.
  void put_display(const std::u16string& name, uint32_t width, uint32_t height, int16_t rotation = 0);
  // The platform host's folder (its monitors' surfaces are there).
  const std::string& host_root() const { return host_.root(); }

  tvlx::sim::TabletSim& tablet(int i) { return *sims_[static_cast<size_t>(i)]; }
  tvlx::usbmuxd::UsbmuxTestDaemon& daemon() { return *daemon_; }

 private:
  int tablets_;
  tvlx::test::TestFolders folders_;
  tvlx::test::PrivateHost host_;
  std::unique_ptr<tvlx::usbmuxd::UsbmuxTestDaemon> daemon_;
  std::vector<std::unique_ptr<tvlx::sim::TabletSim>> sims_;
  std::unique_ptr<tvlx::test::CoreLibrary> core_;
  bool started_ = false;
};

// Makes the display list of `context` one display of this name and picture
// size, as the agent's display enumeration would (a tablet's start-display
// names it).
void put_display_list(__GLOBAL_CONTEXT& context, const std::u16string& name, uint32_t width, uint32_t height,
                      int16_t rotation = 0);

// Waits for `done` (polled every 5 ms) at most `limit_ms`.
bool wait_until(const std::function<bool()>& done, int limit_ms);
