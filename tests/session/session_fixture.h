// The core loaded as the agent loads it, with the platform host's drivers
// present, the test usbmux daemon at TVLX_USBMUX_ADDRESS and simulated
// tablets behind it (USB) or on loopback addresses of their own (Wi-Fi).
// Time is real: the periods and pauses of the session are what is tested.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/server_core/core_host_fixture.h"
#include "tools/tablet_sim/tablet_sim.h"
#include "tools/usbmux_test_daemon/usbmux_test_daemon.h"

using tvlx::sim::RecordedMessage;
using tvlx::sim::TabletScript;
using tvlx::sim::TabletSim;

class SessionTest : public CoreHostTest {
 protected:
  SessionTest();
  ~SessionTest() override;

  void start_core();
  // A simulated iPad behind the daemon, not yet attached.
  TabletSim& usb_tablet(uint32_t device_id, TabletScript script = {});
  // A simulated tablet on `address` ports 53113 and 53837, and its client
  // context in the core (as the discovery would add it), connected at once.
  TabletSim& wifi_tablet(const std::string& address, TabletScript script);
  // The core's context for a Wi-Fi service at `address` (ports 53113 and
  // 53837), as the discovery adds it, connected at once.
  void announce_wifi(const std::string& address);

  // The core's client with this uuid, or none.
  ClientContextPtr client(const std::u16string& uuid) const;
  uint16_t usb_state(const std::u16string& uuid) const;
  uint16_t wifi_state(const std::u16string& uuid) const;

  std::unique_ptr<tvlx::usbmuxd::UsbmuxTestDaemon> daemon_;
  std::vector<std::unique_ptr<TabletSim>> sims_;
  bool started_ = false;
};

// A route's state, read under its lock (the core's own reader is not exported).
uint16_t state_of(__TVLX_CLIENT_TARGET& route);

// Polls `done` every 10 ms until it holds or `limit` passes.
// Bounded generously: a loaded machine (or a sanitizer build) can take many seconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The PC's messages to the tablet (control connection) with this id and type.
std::vector<RecordedMessage> from_pc(const std::vector<RecordedMessage>& all, uint16_t id, uint16_t type);
bool has_from_pc(const std::vector<RecordedMessage>& all, uint16_t id, uint16_t type);
bool sent_by_tablet(const std::vector<RecordedMessage>& all, uint16_t id);
// Whether the tablet saw its connection complete within 30 s.
bool connected(const TabletSim& sim);

// The simulated tablet's uuid (every script's default).
inline const std::u16string kUuid = TabletScript{}.uuid;
// The pairing key the settings files of the session tests store.
constexpr uint32_t kStoredKey = 305419896;

constexpr uint16_t kRequest = TVLX_MESSAGE_TYPE_REQUEST;
constexpr uint16_t kResponse = TVLX_MESSAGE_TYPE_RESPONSE;
constexpr uint16_t kNotification = TVLX_MESSAGE_TYPE_NOTIFICATION;
