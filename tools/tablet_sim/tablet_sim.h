// A tablet app of our own, written from the tablet's side of the protocol:
// it listens on a control and a data port, and on each control connection
// the PC opens it sends connect-port and the network key, then (once the PC
// accepted the key) client and stylus information, and connect-complete
// once the PC has also opened the data connection; it echoes keep-alives and records every message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/messages/message.h"

namespace tvlx::sim {

enum class KeepAliveMode {
  echo,    // answer each keep-alive with its number
  wrong,   // answer with another number
  silent,  // never answer
};

// What the simulated app does; tests change it between connections.
struct TabletScript {
  uint32_t protocol_version = TVLX_PROTOCOL_VER;  // of connect-port and network-key
  uint16_t app_type = 1;
  std::u16string uuid = u"5A1B2C3D-0000-4000-8000-00000000AB01";
  std::u16string name = u"Simulated iPad";
  uint32_t network_key = 0;        // presented in the network-key request
  bool learn_key = true;           // keep the key the PC answers with for the next connection
  bool silent = false;             // send nothing at all on the control connection
  bool skip_key_exchange = false;  // go straight to connect-complete
  bool send_connect_complete = true;
  KeepAliveMode keep_alive = KeepAliveMode::echo;
  int echo_limit = -1;  // echo this many keep-alives, then fall silent (-1: no limit)
};

struct RecordedMessage {
  __TVLX_MESSAGE_HEADER header;  // first, so its fields sit aligned
  int session;                   // 1 for the first control connection
  bool from_pc;                  // else sent by the tablet
  bool data_connection;          // else the control connection
  std::vector<uint8_t> body;
  std::chrono::steady_clock::time_point when;
};

class TabletSim {
 public:
  // Port 0 picks a free port. The data port is announced in connect-port.
  TabletSim(TabletScript script, boost::asio::ip::tcp::endpoint control,
            boost::asio::ip::tcp::endpoint data);
  ~TabletSim();
  TabletSim(const TabletSim&) = delete;
  TabletSim& operator=(const TabletSim&) = delete;

  // Binds both ports and starts the I/O thread; false when a port is taken.
  bool start();
  void stop();
  void join();

  uint16_t control_port() const;
  uint16_t data_port() const;

  void set_script(const TabletScript& script);
  TabletScript script() const;

  std::vector<RecordedMessage> messages() const;
  // Forgets what was recorded so far (long runs).
  void clear_messages();
  // Waits until `done` holds over the recorded messages (checked on each change).
  bool wait_for(const std::function<bool(const std::vector<RecordedMessage>&)>& done,
                std::chrono::milliseconds timeout) const;
  int control_connections() const;
  int data_connections() const;
  // Whether the current control connection is still open.
  bool control_open() const;

  // Test hooks of the simulator itself: raw bytes on the current connections
  // (recorded when they form whole messages), and a broken control connection.
  void send_control(std::vector<uint8_t> bytes);
  void send_data(std::vector<uint8_t> bytes);
  void close_control();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// One line of text for a recorded message.
std::string describe(const RecordedMessage& m);

}  // namespace tvlx::sim
