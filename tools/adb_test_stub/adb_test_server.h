// The test's side of the stand-in adb program: it records every argument
// vector the program was started with and answers as an adb server would
// for the devices it is told about. "forward" listens on the local port and
// splices each connection to where the device's port is played (a tablet
// simulator on loopback); a device port it was not told about goes to the
// same port on 127.0.0.1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvlx::adbstub {

struct StubDevice {
  std::string serial;
  std::string state = "device";
  std::map<int, uint16_t> ports;  // device port -> loopback port
};

struct StubCall {
  uint32_t pid = 0;
  std::vector<std::string> args;  // argv[1..]
};

class AdbTestServer {
 public:
  // Listens on a local socket at `socket_path`.
  explicit AdbTestServer(std::string socket_path);
  ~AdbTestServer();
  AdbTestServer(const AdbTestServer&) = delete;
  AdbTestServer& operator=(const AdbTestServer&) = delete;

  bool start();
  void stop();
  void join();
  const std::string& socket_path() const;

  void set_device(const StubDevice& device);
  void remove_device(const std::string& serial);
  // Answers "devices" with exactly this text instead of the device table.
  void set_devices_text(std::optional<std::string> text);
  // Every program run waits this long after answering, before it exits.
  void set_pause_ms(uint32_t ms);
  // "forward" fails as when the local port cannot be bound.
  void set_forward_fails(bool fails);

  std::vector<StubCall> calls() const;
  // Current forwards as "forward --list" shows them.
  std::vector<std::string> forwards() const;
  int spliced_connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tvlx::adbstub
