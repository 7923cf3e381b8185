// The test usbmux daemon and the tablet simulator, driven by a PC side
// written here with plain blocking sockets: the daemon's Listen, Attached,
// Detached and Connect answers, the splice to the simulated app, and the
// simulated app's half of the handshake and keep-alive.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_records.h"
#include "common/usbmux/usbmux_packet.h"
#include "common/usbmux/usbmux_plist.h"
#include "tools/tablet_sim/tablet_sim.h"
#include "tools/usbmux_test_daemon/usbmux_test_daemon.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so a test has to read the real one back from the
// simulator or the daemon once it has started.
const tcp::endpoint kAny(asio::ip::make_address_v4("127.0.0.1"), 0);

struct Reply {
  TVLX_USBMUX_HEADER header;
  Plist::dictionary_type dict;
};

void send_usbmux(tcp::socket& s, uint32_t tag, const std::vector<char>& payload) {
  const auto bytes = tvlx_usbmux_encode(TVLX_USBMUX_TYPE_PLIST, tag, payload.data(), payload.size());
  asio::write(s, asio::buffer(bytes));
}

// Reads exactly one packet and blocks until it is whole; a connection closed midway makes
// asio::read throw, which fails the test.
Reply read_usbmux(tcp::socket& s) {
  Reply r;
  asio::read(s, asio::buffer(&r.header, sizeof(r.header)));
  // The length in the header counts the 16 header bytes too: a length of 100 leaves 84 bytes of
  // payload to read.
  std::vector<uint8_t> payload(r.header.length - 16);
  asio::read(s, asio::buffer(payload));
  std::string error;
  EXPECT_TRUE(tvlx_usbmux_parse(payload.data(), payload.size(), r.dict, error)) << error;
  return r;
}

std::string text_of(const Plist::dictionary_type& d, const char* key) {
  std::string v;
  tvlx_usbmux_find_string(d, key, v);
  return v;
}

int64_t number_of(const Plist::dictionary_type& d, const char* key) {
  // Starts at -1 because 0 is a real answer here: it is the Number of a Listen that succeeded.
  int64_t v = -1;
  tvlx_usbmux_find_integer(d, key, v);
  return v;
}

// Reads one whole message into the caller's storage. The next read into the same storage
// overwrites it, so a test copies what it needs from a body before reading on.
TvlxTabletMessage read_tablet(tcp::socket& s, std::vector<uint8_t>& storage) {
  storage.resize(20);
  asio::read(s, asio::buffer(storage.data(), 20));
  const auto header = tvlx_tablet_read_header(storage.data());
  // Unlike the usbmux length, this one counts the body alone: a network key body of 6 bytes makes
  // a message of 26.
  storage.resize(20 + header.message_length);
  asio::read(s, asio::buffer(storage.data() + 20, header.message_length));
  TvlxTabletMessage m{};
  EXPECT_EQ(tvlx_tablet_decode(storage.data(), storage.size(), 1 << 20, m), TvlxTabletDecode::complete);
  return m;
}

void send_tablet(tcp::socket& s, uint16_t id, uint16_t type, uint32_t seq, uint32_t result, const void* body,
                 size_t size) {
  asio::write(s, asio::buffer(tvlx_tablet_encode(id, type, seq, result, body, size)));
}

TEST(UsbmuxTestDaemon, ListenConnectSpliceAndDetach) {
  tvlx::sim::TabletSim sim({}, kAny, kAny);
  ASSERT_TRUE(sim.start());
  tvlx::usbmuxd::UsbmuxTestDaemon daemon(tvlx::tools::ListenAddress{"", kAny});
  // The last read of this test has no time limit; it ends because detaching closes the spliced
  // stream.
  daemon.set_close_on_detach(true);
  // The simulator must be running by now, since its port is read here and kept as the place where
  // connections to device 7 are spliced.
  daemon.add_device({{7, 0x12AB, 0x14100000, "SERIAL-7"}, "127.0.0.1", sim.control_port()}, true);
  ASSERT_TRUE(daemon.start());
  const tcp::endpoint daemon_at(kAny.address(), daemon.port());

  asio::io_context io;
  tcp::socket link(io);
  link.connect(daemon_at);
  send_usbmux(link, 41, tvlx_usbmux_listen_payload("com.example"));
  Reply r = read_usbmux(link);
  EXPECT_EQ(r.header.tag, 41u);
  EXPECT_EQ(text_of(r.dict, "MessageType"), "Result");
  EXPECT_EQ(number_of(r.dict, "Number"), 0);
  // No request precedes this read: after the Result, the daemon reports the device that was added
  // before it started.
  r = read_usbmux(link);
  EXPECT_EQ(text_of(r.dict, "MessageType"), "Attached");
  const auto* props = tvlx_usbmux_find_dictionary(r.dict, "Properties");
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(number_of(*props, "DeviceID"), 7);
  EXPECT_EQ(text_of(*props, "SerialNumber"), "SERIAL-7");

  // An unknown device is refused and the connection stays usable.
  tcp::socket control(io);
  // A second connection is used because a successful Connect turns it into the app's byte stream,
  // while the first one must stay free for the Detached notice.
  control.connect(daemon_at);
  send_usbmux(control, 42, tvlx_usbmux_connect_payload("com.example", 99, TVLX_TABLET_USB_CONTROL_PORT));
  r = read_usbmux(control);
  EXPECT_EQ(r.header.tag, 42u);
  EXPECT_EQ(number_of(r.dict, "Number"), tvlx::usbmuxd::kResultBadDevice);
  send_usbmux(control, 43, tvlx_usbmux_connect_payload("com.example", 7, TVLX_TABLET_USB_CONTROL_PORT));
  r = read_usbmux(control);
  EXPECT_EQ(number_of(r.dict, "Number"), tvlx::usbmuxd::kResultOk);

  // From here the connection is the app's control stream.
  std::vector<uint8_t> storage;
  // The app speaks first, so its connect-port message arrives without anything being sent through
  // the splice.
  TvlxTabletMessage m = read_tablet(control, storage);
  EXPECT_EQ(m.header.message_id, TVLX_MESSAGE_ID_CONNECT_PORT);
  EXPECT_EQ(tvlx_tablet_body_as<TVLX_DATA_PORT_INFO>(m.body, m.body_size).port, sim.data_port());

  daemon.detach(7);
  r = read_usbmux(link);
  EXPECT_EQ(text_of(r.dict, "MessageType"), "Detached");
  EXPECT_EQ(number_of(r.dict, "DeviceID"), 7);
  // The pulled cable closes the spliced stream.
  uint8_t byte;
  boost::system::error_code ec;
  // The error_code overload reports the close instead of throwing. Which error it is does not
  // matter here, as long as no further byte arrives.
  asio::read(control, asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);

  const auto connects = daemon.connects();
  // The refused Connect is recorded as well, so index 1 is the one for device 7.
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].port, TVLX_TABLET_USB_CONTROL_PORT);
}

// The PC's side of one handshake, written out by hand.
TEST(TabletSim, HandshakeKeyAndKeepAlive) {
  tvlx::sim::TabletScript script;
  // With no key at the start, the key checked later can only come from the answer sent below.
  script.network_key = 0;
  script.app_type = 1;
  tvlx::sim::TabletSim sim(script, kAny, kAny);
  ASSERT_TRUE(sim.start());

  asio::io_context io;
  tcp::socket control(io);
  control.connect(tcp::endpoint(kAny.address(), sim.control_port()));
  std::vector<uint8_t> storage;
  TvlxTabletMessage m = read_tablet(control, storage);
  ASSERT_EQ(m.header.message_id, TVLX_MESSAGE_ID_CONNECT_PORT);
  EXPECT_EQ(m.header.message_ver, 103u);
  // The tablet goes on to the key exchange only after this answer; result 0 accepts its version.
  send_tablet(control, TVLX_MESSAGE_ID_CONNECT_PORT, TVLX_MESSAGE_TYPE_RESPONSE, 0, 0, nullptr, 0);

  m = read_tablet(control, storage);
  ASSERT_EQ(m.header.message_id, TVLX_MESSAGE_ID_GET_NETWORK_KEY);
  auto key = tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body, m.body_size);
  EXPECT_EQ(key.network_key, 0u);
  EXPECT_EQ(key.client_app_type, 1);

  const TVLX_NETWORK_KEY answer{0x5EED1234, 0};
  // The result field carries a nonzero code, yet the tablet takes it as success: it stores the key
  // and goes on to its client info.
  send_tablet(control, TVLX_MESSAGE_ID_GET_NETWORK_KEY, TVLX_MESSAGE_TYPE_RESPONSE, 0,
              TVLX_ERROR_NETWORK_KEY_GENERATED, &answer, sizeof(answer));
  // Then the tablet tells who it is.
  m = read_tablet(control, storage);
  ASSERT_EQ(m.header.message_id, TVLX_MESSAGE_ID_SET_CLIENT_INFO);
  ASSERT_EQ(m.body_size, sizeof(TVLX_CLIENT_INFO));
  auto info = tvlx_tablet_body_as<TVLX_CLIENT_INFO>(m.body, m.body_size);
  EXPECT_EQ(tvlx_tablet_field_text(info.client_uuid, 128), script.uuid);
  m = read_tablet(control, storage);
  EXPECT_EQ(m.header.message_id, TVLX_MESSAGE_ID_SET_STYLUS_INFO);
  // Connect-complete waits for the data connection.
  EXPECT_FALSE(sim.wait_for([](const auto& all) { return all.back().header.message_id == 9; }, 200ms));
  tcp::socket data(io);
  // Opening this connection is enough; nothing is sent or read on it.
  data.connect(tcp::endpoint(kAny.address(), sim.data_port()));
  m = read_tablet(control, storage);
  EXPECT_EQ(m.header.message_id, TVLX_MESSAGE_ID_CONNECT_COMPLETE);
  EXPECT_EQ(m.header.message_type, TVLX_MESSAGE_TYPE_NOTIFICATION);
  EXPECT_EQ(sim.script().network_key, 0x5EED1234u);

  // The sequence number 5 is arbitrary but not 0, so the check below shows that the tablet echoes
  // it rather than sending a default.
  send_tablet(control, TVLX_MESSAGE_ID_KEEP_ALIVE, TVLX_MESSAGE_TYPE_NOTIFICATION, 5, 0, nullptr, 0);
  m = read_tablet(control, storage);
  EXPECT_EQ(m.header.message_id, TVLX_MESSAGE_ID_KEEP_ALIVE);
  EXPECT_EQ(m.header.message_seqnum, 5u);

  // A second connection presents the learned key.
  tcp::socket again(io);
  again.connect(tcp::endpoint(kAny.address(), sim.control_port()));
  // This connect-port message is read only to get past it; the tablet asks for the key once it is
  // answered.
  m = read_tablet(again, storage);
  send_tablet(again, TVLX_MESSAGE_ID_CONNECT_PORT, TVLX_MESSAGE_TYPE_RESPONSE, 0, 0, nullptr, 0);
  m = read_tablet(again, storage);
  ASSERT_EQ(m.header.message_id, TVLX_MESSAGE_ID_GET_NETWORK_KEY);
  EXPECT_EQ(tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body, m.body_size).network_key, 0x5EED1234u);
  // The first control connection is still open, so this counts connections accepted so far, not
  // reconnects after a close.
  EXPECT_EQ(sim.control_connections(), 2);
}

TEST(TabletSim, RefusedVersionClosesTheConnection) {
  tvlx::sim::TabletScript script;
  // One below the 103 that the default script sends in the handshake test.
  script.protocol_version = 102;
  tvlx::sim::TabletSim sim(script, kAny, kAny);
  ASSERT_TRUE(sim.start());
  asio::io_context io;
  tcp::socket control(io);
  control.connect(tcp::endpoint(kAny.address(), sim.control_port()));
  std::vector<uint8_t> storage;
  TvlxTabletMessage m = read_tablet(control, storage);
  EXPECT_EQ(m.header.message_ver, 102u);
  // The same answer that lets the handshake go on with result 0 ends it when it carries this
  // error.
  send_tablet(control, TVLX_MESSAGE_ID_CONNECT_PORT, TVLX_MESSAGE_TYPE_RESPONSE, 0,
              TVLX_ERROR_MESSAGE_VER_MOBILE_LOW, nullptr, 0);
  uint8_t byte;
  boost::system::error_code ec;
  asio::read(control, asio::buffer(&byte, 1), ec);
  // Exactly end of file is expected: the tablet closes in an orderly way and sends nothing more,
  // since a single further byte would leave the error unset.
  EXPECT_EQ(ec, asio::error::eof);
}

}  // namespace
