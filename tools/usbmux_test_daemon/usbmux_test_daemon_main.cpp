// The test usbmux daemon as a program. Without --commands it runs until
// SIGINT or SIGTERM; with it, it reads commands from standard input, one a
// line: "attach ID", "detach ID", "drop" (close every Listen connection),
// "quit". Prints each answered Connect at the end.
//
//   tvlx_usbmux_test_daemon --listen 127.0.0.1:27015|unix:PATH
//                           --device ID:SERIAL:HOST:CONTROL_PORT ... [--keep-splices] [--commands]
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "tools/usbmux_test_daemon/usbmux_test_daemon.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tvlx_usbmux_test_daemon --listen HOST:PORT|unix:PATH --device ID:SERIAL:HOST:CONTROL_PORT ...\n"
               "       [--keep-splices] [--commands]\n");
  // Exit status 2 means a bad command line; main returns 1 when the daemon fails to start.
  return 2;
}

// ID:SERIAL:HOST:CONTROL_PORT
bool parse_device(const std::string& text, tvlx::usbmuxd::SimulatedDevice& device) {
  std::stringstream in(text);
  std::string id, serial, host, port;
  if (!std::getline(in, id, ':') || !std::getline(in, serial, ':') || !std::getline(in, host, ':') ||
      !std::getline(in, port))
    return false;
  // stoul throws on text with no leading number or a value out of range. The device may be partly
  // filled by then, so callers must use it only after a true result.
  try {
    device.properties.device_id = static_cast<uint32_t>(std::stoul(id));
    device.properties.product_id = 0x12AB;
    device.properties.location_id = 0x14100000 + device.properties.device_id;
    device.properties.serial_number = serial;
    device.host = host;
    device.control_port = static_cast<uint16_t>(std::stoul(port));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<tvlx::tools::ListenAddress> address;
  std::vector<tvlx::usbmuxd::SimulatedDevice> devices;
  bool keep_splices = false;
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails this test and ends in usage().
    if (arg == "--listen" && i + 1 < argc) {
      address = tvlx::tools::parse_listen_address(argv[++i]);
      if (!address) return usage();
    } else if (arg == "--device" && i + 1 < argc) {
      tvlx::usbmuxd::SimulatedDevice device;
      if (!parse_device(argv[++i], device)) return usage();
      devices.push_back(device);
    } else if (arg == "--keep-splices") {
      keep_splices = true;
    } else if (arg == "--commands") {
      commands = true;
    } else {
      return usage();
    }
  }
  if (!address) return usage();

  tvlx::usbmuxd::UsbmuxTestDaemon daemon(*address);
  daemon.set_close_on_detach(!keep_splices);
  for (const auto& d : devices) daemon.add_device(d, true);
  if (!daemon.start()) return 1;
  std::printf("usbmux_test_daemon: listening%s%u\n", address->unix_path.empty() ? " on port " : " ",
              daemon.port());
  // Piped stdout is normally block-buffered, so without the flush a parent process waiting for
  // this line might not see it until exit.
  std::fflush(stdout);

  if (commands) {
    std::string line;
    // End of input ends the loop just as "quit" does, while blank lines and unknown verbs match no
    // branch and are skipped.
    while (std::getline(std::cin, line)) {
      std::stringstream in(line);
      std::string verb;
      // Stays 0 for "drop" and "quit", whose lines carry no number.
      uint32_t id = 0;
      in >> verb >> id;
      if (verb == "attach") daemon.attach(id);
      else if (verb == "detach") daemon.detach(id);
      else if (verb == "drop") daemon.drop_listeners();
      else if (verb == "quit") break;
    }
  } else {
    boost::asio::io_context waiter;
    boost::asio::signal_set signals(waiter, SIGINT, SIGTERM);
    // The pending wait is what keeps run() blocked. The first signal completes it, run() returns
    // with no work left, and the shutdown and report below still happen.
    signals.async_wait([](const boost::system::error_code&, int) {});
    waiter.run();
  }
  daemon.stop();
  daemon.join();
  std::printf("listens %d\n", daemon.listen_count());
  // The cast matches %lld, since int64_t is plain long on some platforms.
  for (const auto& c : daemon.connects())
    std::printf("connect device %u port %u result %lld\n", c.device_id, c.port, static_cast<long long>(c.result));
  return 0;
}
