// The system's broadcasts to a window: session events from the simulated
// session manager, USB devices coming and going in a sysfs-shaped tree.
// (Display changes follow the platform host's topology; the agent program's
// test plugs the virtual monitor in to see one.)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/system/system_events.h"
#include "tests/support/test_files.h"

namespace tvlx::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class Recorder {
 public:
  SystemEventWatcher::Handler handler() {
    return [this](const SystemEvent& e) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  // The events once `count` have come (bounded), else what came.
  std::vector<SystemEvent> wait_for(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SystemEvent> events_;
};

// A private session and USB tree; no platform host, so no display changes.
class SystemEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("TVLX_SYSFS_ROOT", sysfs_.path().c_str(), 1);
    setenv("TVLX_HOST_ROOT", (runtime_.path() + "/no-host").c_str(), 1);
    fs::create_directories(devices());
  }
  std::string devices() const { return sysfs_.path() + "/bus/usb/devices"; }
  void add_device(const std::string& name, const std::string& vendor, const std::string& product) {
    fs::create_directories(devices() + "/" + name);
    std::ofstream(devices() + "/" + name + "/idVendor") << vendor << "\n";
    std::ofstream(devices() + "/" + name + "/idProduct") << product << "\n";
  }
  void add_interface(const std::string& name, const std::string& number) {
    fs::create_directories(devices() + "/" + name);
    std::ofstream(devices() + "/" + name + "/bInterfaceNumber") << number << "\n";
  }
  std::string events_folder() const { return runtime_.path() + "/tavolinex/session-events"; }

  TempFolder runtime_, sysfs_;
};

TEST_F(SystemEvents, EverySessionWatcherHearsEachEventAndAGoneWatcherIsDropped) {
  Recorder first, second;
  SystemEventWatcher a(first.handler());
  ASSERT_TRUE(a.start());
  {
    SystemEventWatcher b(second.handler());
    ASSERT_TRUE(b.start());
    EXPECT_EQ(post_session_event(kWtsSessionLock), 2);
    auto got = second.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, SystemEventKind::SessionChanged);
    EXPECT_EQ(got[0].code, kWtsSessionLock);
  }
  // The ended watcher took its socket with it.
  EXPECT_EQ(post_session_event(kWtsSessionUnlock), 1);
  auto got = first.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kWtsSessionLock);
  EXPECT_EQ(got[1].code, kWtsSessionUnlock);
  // The folder is the user's alone.
  EXPECT_EQ(fs::status(events_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SystemEvents, DatagramsOfAnotherSizeAreNotEvents) {
  Recorder recorder;
  SystemEventWatcher watcher(recorder.handler());
  ASSERT_TRUE(watcher.start());
  std::string path;
  for (const auto& entry : fs::directory_iterator(events_folder())) path = entry.path().string();
  ASSERT_FALSE(path.empty());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  const uint8_t short_one[2] = {7, 0};
  const uint8_t long_one[8] = {7, 0, 0, 0, 7, 0, 0, 0};
  const uint8_t right[4] = {3, 0, 0, 0};  // little-endian u32, as the session manager sends it
  for (auto [bytes, size] : {std::pair<const void*, size_t>{short_one, 2}, {long_one, 8}, {right, 4}}) {
    ASSERT_EQ(sendto(fd, bytes, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), static_cast<ssize_t>(size));
  }
  close(fd);
  auto got = recorder.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kWtsRemoteConnect);
}

TEST_F(SystemEvents, UsbDevicesArriveAndGoOneEventEachInterfacesAside) {
  add_device("usb1", "1d6b", "0002");  // present before the watch: no event
  Recorder recorder;
  SystemEventWatcher watcher(recorder.handler());
  ASSERT_TRUE(watcher.start());
  add_device("1-1", "05ac", "12ab");
  add_interface("1-1:1.0", "00");
  add_interface("1-1:1.1", "01");
  auto got = recorder.wait_for(1);
  ASSERT_GE(got.size(), 1u);
  fs::remove_all(devices() + "/1-1:1.0");
  fs::remove_all(devices() + "/1-1:1.1");
  fs::remove_all(devices() + "/1-1");
  // Interfaces counted as devices would put a second arrival here.
  got = recorder.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, SystemEventKind::DeviceChanged);
  EXPECT_EQ(got[0].code, kDbtDeviceArrival);
  EXPECT_EQ(got[1].kind, SystemEventKind::DeviceChanged);
  EXPECT_EQ(got[1].code, kDbtDeviceRemoveComplete);
}

TEST_F(SystemEvents, WithNoWatcherNothingIsReached) { EXPECT_EQ(post_session_event(kWtsSessionLock), 0); }

}  // namespace
}  // namespace tvlx::platform
