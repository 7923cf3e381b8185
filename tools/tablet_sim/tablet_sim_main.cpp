// The simulated tablet app as a program: listens until SIGINT or SIGTERM (or
// --seconds), then prints every message it saw, one line each.
//
//   tvlx_tablet_sim --control 127.0.0.2:53113 --data 127.0.0.2:53837
//                   [--version N] [--app-type N] [--key N] [--key-file PATH]
//                   [--uuid TEXT] [--name TEXT] [--keep-alive echo|wrong|silent]
//                   [--skip-key] [--no-complete] [--silent] [--seconds N] [--live]
//                   [--announce NAME]
// --live prints each message as it happens instead of all at the end.
// --announce publishes the tablet on the network by DNS-SD (avahi-publish)
// under NAME, at the control address, as a tablet on Wi-Fi does.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/text/text.h"
#include "tools/support/endpoint_text.h"
#include "tools/tablet_sim/tablet_sim.h"
#include "tools/tablet_sim/wifi_announce.h"

namespace {

// Arguments are UTF-8 (a Korean or Chinese name among them); text that is
// not UTF-8 is refused rather than sent garbled.
std::optional<std::u16string> from_utf8(const std::string& text) {
  try {
    return tvlx::text::utf8_to_utf16(text);
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: tvlx_tablet_sim --control HOST:PORT --data HOST:PORT [--version N] [--app-type N]\n"
               "       [--key N] [--key-file PATH] [--uuid TEXT] [--name TEXT]\n"
               "       [--keep-alive echo|wrong|silent] [--skip-key] [--no-complete] [--silent] [--seconds N]\n"
               "       [--live] [--announce NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tvlx::sim::TabletScript script;
  std::optional<boost::asio::ip::tcp::endpoint> control, data;
  std::string key_file;
  std::string announce;
  long seconds = 0;
  bool live = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    auto value = [&] { return std::string(argv[++i]); };
    if (arg == "--control" && has_value) control = tvlx::tools::parse_tcp_endpoint(value());
    else if (arg == "--data" && has_value) data = tvlx::tools::parse_tcp_endpoint(value());
    else if (arg == "--version" && has_value) script.protocol_version = std::stoul(value());
    else if (arg == "--app-type" && has_value) script.app_type = static_cast<uint16_t>(std::stoul(value()));
    else if (arg == "--key" && has_value) script.network_key = std::stoul(value());
    else if (arg == "--key-file" && has_value) key_file = value();
    else if ((arg == "--uuid" || arg == "--name") && has_value) {
      std::optional<std::u16string> text = from_utf8(value());
      if (!text) return usage();
      (arg == "--uuid" ? script.uuid : script.name) = *text;
    }
    else if (arg == "--seconds" && has_value) seconds = std::stol(value());
    else if (arg == "--skip-key") script.skip_key_exchange = true;
    else if (arg == "--no-complete") script.send_connect_complete = false;
    else if (arg == "--silent") script.silent = true;
    else if (arg == "--live") live = true;
    else if (arg == "--announce" && has_value) announce = value();
    else if (arg == "--keep-alive" && has_value) {
      const std::string mode = value();
      if (mode == "echo") script.keep_alive = tvlx::sim::KeepAliveMode::echo;
      else if (mode == "wrong") script.keep_alive = tvlx::sim::KeepAliveMode::wrong;
      else if (mode == "silent") script.keep_alive = tvlx::sim::KeepAliveMode::silent;
      else return usage();
    } else {
      return usage();
    }
  }
  if (!control || !data) return usage();
  if (!key_file.empty()) {
    std::ifstream in(key_file);
    in >> script.network_key;
  }

  tvlx::sim::TabletSim sim(script, *control, *data);
  if (!sim.start()) return 1;
  std::printf("tablet_sim: control %u, data %u\n", sim.control_port(), sim.data_port());
  std::fflush(stdout);
  tvlx::sim::WifiAnnouncer announcer;
  if (!announce.empty() && !announcer.start(announce, control->address().to_string(), sim.control_port())) {
    std::fprintf(stderr, "tablet_sim: avahi-publish could not be started\n");
    return 1;
  }

  boost::asio::io_context waiter;
  boost::asio::signal_set signals(waiter, SIGINT, SIGTERM);
  boost::asio::steady_timer timer(waiter);
  bool done = false;
  signals.async_wait([&](const boost::system::error_code&, int) { done = true; });
  if (seconds > 0) {
    timer.expires_after(std::chrono::seconds(seconds));
    timer.async_wait([&](const boost::system::error_code& ec) { done = done || !ec; });
  }
  size_t shown = 0;
  auto show_new = [&] {
    const auto all = sim.messages();
    for (; shown < all.size(); ++shown) std::printf("%s\n", tvlx::sim::describe(all[shown]).c_str());
    std::fflush(stdout);
  };
  while (!done) {
    waiter.run_for(std::chrono::milliseconds(200));
    if (live) show_new();
  }

  announcer.stop();
  sim.stop();
  sim.join();
  show_new();
  if (!key_file.empty()) {
    std::ofstream out(key_file, std::ios::trunc);
    out << sim.script().network_key << "\n";
  }
  return 0;
}
