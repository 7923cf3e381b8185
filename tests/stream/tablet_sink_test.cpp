// The send stage on real loopback connections: each frame message goes
// whole on the data connection of the route it should take, USB first.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <memory>
#include <vector>

#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/socket.h"
#include "server_core/stream/tablet_sink.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A frame message of `size` bytes, every byte `fill`.
std::vector<uint8_t> message(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// Everything the peer receives until the connection closes.
std::vector<uint8_t> read_to_end(tcp::socket& socket) {
  std::vector<uint8_t> all;
  boost::system::error_code ec;
  uint8_t chunk[4096];
  for (int rounds = 0; rounds < 100000; ++rounds) {
    const size_t n = socket.read_some(asio::buffer(chunk), ec);
    all.insert(all.end(), chunk, chunk + n);
    if (ec) break;
  }
  return all;
}

TEST(TabletFrameSinkTest, FramesTakeUsbWhenBothRoutesAreUpAndWifiOnlyWithoutIt) {
  ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
  auto context = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  asio::io_context io;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  tcp::acceptor usb_listener(io, loopback);
  tcp::acceptor wifi_listener(io, loopback);
  ASSERT_EQ(tvlx_server_core_socket_connect(context->usb_target.data_socket, "127.0.0.1",
                                            usb_listener.local_endpoint().port()), 0);
  ASSERT_EQ(tvlx_server_core_socket_connect(context->wifi_target.data_socket, "127.0.0.1",
                                            wifi_listener.local_endpoint().port()), 0);
  tcp::socket usb_peer = usb_listener.accept();
  tcp::socket wifi_peer = wifi_listener.accept();

  TabletFrameSink sink(context);
  const struct {
    uint16_t usb, wifi;
    int result;
    std::vector<uint8_t> message;
  } sends[] = {
      {5, 5, 4000, message(4000, 0xA1)},  // both up: USB
      {4, 5, 3000, message(3000, 0xB2)},  // USB not connected: Wi-Fi
      {5, 4, 2000, message(2000, 0xC3)},
      {6, 0, -1, message(1000, 0xD4)},  // neither: dropped
  };
  for (const auto& s : sends) {
    tvlx_server_core_client_set_target_state(context->usb_target, s.usb);
    tvlx_server_core_client_set_target_state(context->wifi_target, s.wifi);
    EXPECT_EQ(sink.send(s.message.data(), s.message.size()), s.result) << s.usb << " " << s.wifi;
  }
  // Closing our side ends each peer's stream: all it got is what it holds.
  tvlx_server_core_client_close_target_sockets(context->usb_target);
  tvlx_server_core_client_close_target_sockets(context->wifi_target);
  std::vector<uint8_t> usb_expected = sends[0].message;
  usb_expected.insert(usb_expected.end(), sends[2].message.begin(), sends[2].message.end());
  EXPECT_EQ(read_to_end(usb_peer), usb_expected);
  EXPECT_EQ(read_to_end(wifi_peer), sends[1].message);
  context.reset();
  tvlx_server_core_connection_manager_cleanup();
}

}  // namespace
