// A usbmux daemon of our own for tests: it answers Listen, reports the
// devices it is told are attached, and splices each accepted Connect to a
// TCP endpoint that plays the app on that device (the tablet simulator).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "common/usbmux/usbmux_plist.h"
#include "tools/support/endpoint_text.h"

namespace tvlx::usbmuxd {

// usbmux result numbers of the daemon.
enum : int64_t {
  kResultOk = 0,
  kResultBadCommand = 1,
  kResultBadDevice = 2,
  kResultConnectionRefused = 3,
};

struct SimulatedDevice {
  TvlxUsbmuxDevice properties;
  std::string host = "127.0.0.1";  // where the app on the device listens
  uint16_t control_port = 0;       // where device port 53112 goes; other ports go to host:port
};

// One Connect the daemon answered.
struct ConnectRecord {
  uint32_t device_id;
  uint16_t port;  // in host order
  int64_t result;
};

class UsbmuxTestDaemon {
 public:
  explicit UsbmuxTestDaemon(tools::ListenAddress address);
  ~UsbmuxTestDaemon();
  UsbmuxTestDaemon(const UsbmuxTestDaemon&) = delete;
  UsbmuxTestDaemon& operator=(const UsbmuxTestDaemon&) = delete;

  bool start();
  void stop();
  void join();
  uint16_t port() const;  // of a TCP address

  // Known devices; attach and detach send the event to every listener.
  void add_device(const SimulatedDevice& device, bool attached);
  void attach(uint32_t device_id);
  void detach(uint32_t device_id);
  // Sends Attached for an attached device once more, as a daemon may.
  void repeat_attached(uint32_t device_id);
  // Sends Detached for any id, known or not, changing nothing here.
  void send_detached(uint32_t device_id);
  // Whether Detached also closes the spliced connections of the device, as
  // a real daemon does when the cable is pulled. On by default.
  void set_close_on_detach(bool close);
  // Closes every listening client's connection (the service went away).
  void drop_listeners();

  int listen_count() const;
  std::vector<ConnectRecord> connects() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tvlx::usbmuxd
