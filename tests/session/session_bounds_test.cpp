// What one tablet can do to the core and to the other tablets: fill the
// settings file with uuids, queue answers it never reads, change shared
// state before its key is checked. Each holds the core to its bound while
// a well-behaved tablet is served.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/tablet_protocol/tablet_codec.h"
#include "tests/session/session_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t kCachedTarget = 2130706465;  // 127.0.0.33
constexpr char kServerUuid[] = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// A settings file as an earlier run left it: the pairing key (a plain
// number, as older files hold it), the server uuid and the Wi-Fi target.
void write_settings(const std::string& path, const std::string& more = "") {
  std::ofstream(path) << "[common]\nclone_mode_checked=0\ntavolina_key=" << kStoredKey
                      << "\ntavolina_target=" << kCachedTarget << "\nserver_uuid=" << kServerUuid << "\n"
                      << more;
}

// The paired tablet's own settings, as an earlier run saved them.
const std::string kTabletSection = "[" + std::string(kUuid.begin(), kUuid.end()) +
                                   "]\nclient_current_display_name=\\\\.\\DISPLAY3\ndisplay_scaling=2\n"
                                   "frame_rate=60\nlast_used_resolution=1366x1024\n";

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::vector<uint8_t> client_info_request(const std::u16string& uuid, uint16_t app_type) {
  TVLX_CLIENT_INFO info{};
  info.client_app_type = app_type;
  std::copy(uuid.begin(), uuid.end(), info.client_uuid);
  return tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_CLIENT_INFO, kRequest, 0, 0, &info, sizeof(info));
}

// A Wi-Fi peer written with plain sockets: it accepts the core's control
// connection and writes what the test gives it, never reading.
class RawWifiPeer {
 public:
  explicit RawWifiPeer(const std::string& address) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(TVLX_TABLET_WIFI_CONTROL_PORT);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(listener_, 4) == 0;
  }
  ~RawWifiPeer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  bool listening() const { return listening_; }
  bool accept_core(std::chrono::milliseconds limit) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A small window and a bounded wait per write: a core that stops
    // reading cannot hold the test.
    const int small = 64 * 1024;
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const timeval limit_per_write{10, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_SNDTIMEO, &limit_per_write, sizeof(limit_per_write));
    return peer_ >= 0;
  }
  // Exactly `size` bytes within `limit`; false otherwise.
  bool receive(void* out, size_t size, std::chrono::milliseconds limit) {
    size_t done = 0;
    while (done < size) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
      const ssize_t n = ::recv(peer_, static_cast<uint8_t*>(out) + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // False once the connection failed (closed by the core).
  bool send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  bool listening_ = false;
};

// The program folder (and with it configuration.ini) on a memory file
// system while it lives: a test that saves the settings tens of thousands
// of times tests the bound, not the disk's fsync.
class MemoryProgramFolder {
 public:
  explicit MemoryProgramFolder(std::string fallback) : path_(std::move(fallback)) {
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) return;
    const std::string path = "/dev/shm/tvlx-" + tvlx::test::current_test_name() + "-" + std::to_string(::getpid());
    if (!fs::create_directories(path, ec)) return;
    path_ = made_ = path;
    setenv("TVLX_PROGRAM_FOLDER", path_.c_str(), 1);
  }
  ~MemoryProgramFolder() {
    std::error_code ec;
    if (!made_.empty()) fs::remove_all(made_, ec);
  }
  std::string config_file() const { return path_ + "/configuration.ini"; }

 private:
  std::string path_;
  std::string made_;
};

class SessionBoundsTest : public SessionTest {
 protected:
  // A USB tablet of its own, connected.
  TabletSim& connected_usb_tablet(uint32_t device_id, const TabletScript& script) {
    TabletSim& sim = usb_tablet(device_id, script);
    daemon_->attach(device_id);
    EXPECT_TRUE(eventually([&] { return usb_state(script.uuid) == TVLX_CLIENT_STATE_CONNECTED; }));
    return sim;
  }
  ClientContextPtr wifi_client(const std::string& address) const {
    const uint32_t ip = boost::asio::ip::make_address_v4(address).to_uint();
    boost::lock_guard<boost::mutex> guard(context().connection_manager->client_list_lock);
    for (const auto& c : context().connection_manager->client_list)
      if (c->service_address == ip) return c;
    return {};
  }
};

// Each request 2 with a new uuid was a new section saved at once: the file
// grew past what start-up reads, and the next start dropped every setting;
// bounded to the most recently connected, the fresh uuids of one connection
// still pushed the paired tablet's own settings out. A connection makes one
// section, whatever uuids it names.
TEST_F(SessionBoundsTest, FreshUuidsLeaveTheSettingsReadable) {
  const MemoryProgramFolder program(folders_.program());
  write_settings(program.config_file(), kTabletSection);
  start_core();
  TabletScript script;
  script.network_key = kStoredKey;
  TabletSim& sim = connected_usb_tablet(7, script);
  ASSERT_EQ(from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse).at(0).header.message_reserved, 0u);

  // Under a sanitizer each request costs some ten times more: a tenth of them
  // still fills the file far past its bound.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kFresh = 2000;
#else
  constexpr int kFresh = 20000;
#endif
  constexpr int kBatch = 100;
  std::u16string last;
  const std::string first_fresh = "fresh-100000";
  for (int first = 0; first < kFresh; first += kBatch) {
    std::vector<uint8_t> batch;
    for (int i = first; i < first + kBatch; ++i) {
      const std::string uuid = "fresh-" + std::to_string(100000 + i);
      last = std::u16string(uuid.begin(), uuid.end());
      const auto m = client_info_request(last, 1);
      batch.insert(batch.end(), m.begin(), m.end());
    }
    sim.send_control(std::move(batch));
    // Requests of one route are handled in order: the batch's last uuid names
    // the client once all were. Waiting lets the tablet's keep-alive echoes
    // through between batches.
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(client(last)); })) << first;
    sim.clear_messages();
    // Saved after each request: the file stays at its bound all along.
    ASSERT_LT(fs::file_size(program.config_file()), 64u * 1024) << "after " << first + kBatch << " uuids";
  }
  core_->cleanup(kAllFlags);
  started_ = false;

  // The next start reads the file whole: the tablet's stored key pairs it
  // again (answer 0, no new key), the server uuid and the Wi-Fi target are kept.
  daemon_->detach(7);
  sim.set_script(script);
  start_core();
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::find_log_line(lines, "failed to read configuration file"), -1);
  EXPECT_EQ(context().config.get<std::string>("common.server_uuid", ""), kServerUuid);
  EXPECT_EQ(context().config.get<uint32_t>("common.tavolina_target", 0), kCachedTarget);
  // The paired tablet kept all its settings; of the fresh uuids only the
  // first made a section.
  const auto section = [&](const std::string& name) {
    return context().config.get_child_optional(boost::property_tree::ptree::path_type(name, '/'));
  };
  const auto tablet = section(std::string(kUuid.begin(), kUuid.end()));
  ASSERT_TRUE(tablet);
  EXPECT_EQ(tablet->get<std::string>("client_current_display_name", ""), "\\\\.\\DISPLAY3");
  EXPECT_EQ(tablet->get<std::string>("display_scaling", ""), "2");
  EXPECT_EQ(tablet->get<std::string>("frame_rate", ""), "60");
  EXPECT_EQ(tablet->get<std::string>("last_used_resolution", ""), "1366x1024");
  EXPECT_EQ(tablet->get<std::string>("key_exchanged", ""), "1");
  EXPECT_TRUE(section(first_fresh));
  EXPECT_FALSE(section(std::string(last.begin(), last.end())));
  const size_t answers_before = from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse).size();
  daemon_->attach(7);
  ASSERT_TRUE(sim.wait_for([&](const auto& all) {
    return from_pc(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse).size() > answers_before;
  }, 30s));
  const auto answer = from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse).back();
  EXPECT_EQ(answer.header.message_reserved, 0u);
  EXPECT_EQ(tvlx_tablet_body_as<TVLX_NETWORK_KEY>(answer.body.data(), answer.body.size()).network_key, kStoredKey);
}

// Answers to a peer that never reads queued without end (gigabytes for a
// few megabytes of requests).
TEST_F(SessionBoundsTest, PeerThatNeverReadsIsClosedWhileAnotherTabletIsServed) {
  write_settings(folders_.config_file());
  start_core();
  TabletScript bystander;
  bystander.app_type = 2;
  bystander.uuid = u"bystander";
  TabletSim& other = connected_usb_tablet(8, bystander);

  RawWifiPeer peer("127.0.0.51");
  ASSERT_TRUE(peer.listening());
  announce_wifi("127.0.0.51");
  ASSERT_TRUE(peer.accept_core(30s));
  const TVLX_NETWORK_KEY key{kStoredKey, 1};
  ASSERT_TRUE(peer.send(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_NETWORK_KEY, kRequest, 0, 0, &key, sizeof(key))));
  ASSERT_TRUE(eventually([&] {
    const auto c = wifi_client("127.0.0.51");
    return c && state_of(c->wifi_target) == TVLX_CLIENT_STATE_KEY_EXCHANGED;
  }));

  const long before = resident_kib();
  const auto request = tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_DISPLAY_LIST, kRequest, 0, 0, nullptr, 0);
  std::vector<uint8_t> batch;
  for (int i = 0; i < 4096; ++i) batch.insert(batch.end(), request.begin(), request.end());
  bool closed = false;
  for (int sent = 0; sent < 4 * 1024 * 1024 && !closed; sent += static_cast<int>(batch.size())) closed = !peer.send(batch);
  EXPECT_TRUE(closed) << "4 MB of requests went in and the connection stayed open";
  const long grown_mib = (resident_kib() - before) / 1024;
  EXPECT_LT(grown_mib, 256) << "resident memory grew by " << grown_mib << " MiB";
  // The route is let go; the other tablet stays connected and is answered.
  EXPECT_TRUE(eventually([&] {
    const auto c = wifi_client("127.0.0.51");
    return !c || state_of(c->wifi_target) != TVLX_CLIENT_STATE_KEY_EXCHANGED;
  }));
  EXPECT_EQ(usb_state(u"bystander"), TVLX_CLIENT_STATE_CONNECTED);
  const size_t answered = from_pc(other.messages(), TVLX_MESSAGE_ID_GET_ENCODE_MODE, kResponse).size();
  other.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, kRequest, 0, 0, nullptr, 0));
  EXPECT_TRUE(other.wait_for([&](const auto& all) {
    return from_pc(all, TVLX_MESSAGE_ID_GET_ENCODE_MODE, kResponse).size() > answered;
  }, 30s));
  EXPECT_TRUE(other.control_open());
  core_->cleanup(kAllFlags);
  started_ = false;
  EXPECT_NE(tvlx::test::find_log_line(log_lines(), "peer does not read"), -1);
}

// A refused peer kept the app type of its request 27 for its 3 s window: a
// paired iPad's exchange merged into the peer's context, which counted as a
// connected Wi-Fi tablet of that app type.
TEST_F(SessionBoundsTest, WifiPeerRefusedAtTheKeyChangesNothingTheUsbExchangeSees) {
  write_settings(folders_.config_file());
  start_core();
  // A peer that presents the stored key with a protocol it is refused for,
  // and stays.
  RawWifiPeer peer("127.0.0.52");
  ASSERT_TRUE(peer.listening());
  announce_wifi("127.0.0.52");
  ASSERT_TRUE(peer.accept_core(30s));
  const TVLX_NETWORK_KEY key{kStoredKey, 1};
  auto request = tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_NETWORK_KEY, kRequest, 0, 0, &key, sizeof(key));
  const uint32_t newer = TVLX_PROTOCOL_VER + 1;
  std::memcpy(request.data(), &newer, sizeof(newer));  // message_ver
  ASSERT_TRUE(peer.send(request));
  uint8_t answer[sizeof(__TVLX_MESSAGE_HEADER) + sizeof(TVLX_NETWORK_KEY)];
  ASSERT_TRUE(peer.receive(answer, sizeof(answer), 30000ms));
  __TVLX_MESSAGE_HEADER header;
  std::memcpy(&header, answer, sizeof(header));
  EXPECT_EQ(header.message_id, TVLX_MESSAGE_ID_GET_NETWORK_KEY);
  EXPECT_EQ(header.message_reserved, static_cast<uint32_t>(TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH));
  // The peer's context took nothing from its request.
  const auto peer_context = wifi_client("127.0.0.52");
  ASSERT_TRUE(peer_context);
  EXPECT_EQ(peer_context->client_info.client_app_type, 0);

  // A paired iPad of the same app type pairs as itself.
  TabletScript ipad;
  ipad.network_key = kStoredKey;
  TabletSim& usb = connected_usb_tablet(7, ipad);
  const auto usb_answers = from_pc(usb.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse);
  ASSERT_EQ(usb_answers.size(), 1u);
  EXPECT_EQ(usb_answers[0].header.message_reserved, 0u);
  const auto ipad_context = client(ipad.uuid);
  ASSERT_TRUE(ipad_context);
  EXPECT_NE(ipad_context, peer_context);
  EXPECT_EQ(ipad_context->client_type.load(), TVLX_CLIENT_TYPE_USBMUX);
  EXPECT_EQ(peer_context->device_id.load(), 0u);
  EXPECT_EQ(peer_context->client_type.load() & TVLX_CLIENT_TYPE_USBMUX, 0);
  core_->cleanup(kAllFlags);
  started_ = false;
  EXPECT_EQ(tvlx::test::find_log_line(log_lines(), "Reconnect USB client"), -1);
}

}  // namespace
