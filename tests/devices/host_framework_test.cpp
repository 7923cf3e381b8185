// The platform host's device tree, driver store and device-interface
// exchange, driven through the client side of the platform layer against a
// private host process running the echo driver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "echo_driver.h"
#include "host_fixture.h"
#include "platform/devices/device_frame.h"
#include "platform/devices/device_io.h"
#include "platform/devices/driver_store.h"
#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"

namespace tvlx::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;


std::optional<DeviceNode> node_with_hardware_id(const std::string& id) {
  for (const auto& n : host_device_nodes())
    if (!n.hardware_ids.empty() && n.hardware_ids[0] == id) return n;
  return std::nullopt;
}

class EchoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = host_.install("tvlx_echo", TVLX_TEST_ECHO_DRIVER, kEchoHardwareId, "Echo Device");
    ASSERT_TRUE(host_.start());
    const auto paths = device_interface_paths(kEchoInterface);
    ASSERT_EQ(paths.size(), 1u);
    path_ = paths[0];
  }

  std::string echo(DeviceHandle h, const std::string& text, uint32_t output_length, DeviceIoResult* result) {
    std::string out(output_length, '\0');
    *result = device_io_control(h, ECHO_IOCTL_ECHO, text.data(), static_cast<uint32_t>(text.size()), out.data(),
                                output_length);
    out.resize(result->information);
    return out;
  }

  PrivateHost host_;
  std::string instance_;
  std::string path_;
};

TEST(HostAbsent, AnswersAsWithoutDrivers) {
  TempFolder nowhere;
  setenv("TVLX_HOST_ROOT", nowhere.path().c_str(), 1);
  EXPECT_TRUE(device_interface_paths(kEchoInterface).empty());
  const auto nodes = host_device_nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].instance_id, kRootInstanceId);
  EXPECT_TRUE(host_monitors().empty());
  const std::string path = host_interface_folder(nowhere.path(), kEchoInterface) + "/ROOT#X#0000";
  EXPECT_EQ(device_open(path), nullptr);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  // A path outside the host's interfaces never opens.
  EXPECT_EQ(device_open("/etc/passwd"), nullptr);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(EchoHost, DeviceTreeShowsTheStartedDevice) {
  const auto node = node_with_hardware_id(kEchoHardwareId);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->instance_id, instance_);
  EXPECT_EQ(node->instance_id, "ROOT\\tvlx_echo\\0000");
  EXPECT_EQ(node->parent_id, kRootInstanceId);
  EXPECT_EQ(node->description, "Echo Device");
  EXPECT_EQ(node->service, "tvlx_echo");
  EXPECT_EQ(node->problem, 0u);
  EXPECT_TRUE(node->status & DN_STARTED);
}

TEST_F(EchoHost, InterfaceSocketIsPrivate) {
  struct stat folder {}, socket_info {};
  ASSERT_EQ(stat(host_interface_folder(host_.root(), kEchoInterface).c_str(), &folder), 0);
  ASSERT_EQ(stat(path_.c_str(), &socket_info), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket_info.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(socket_info.st_mode));
}

// Another user reaches neither the interface nor the control socket.
TEST_F(EchoHost, OtherUsersAreKeptOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const bool interface_refused = device_open(path_) == nullptr;
    const bool control_refused = !host_control_query(host_.root(), HOST_CONTROL_QUERY_DEVICES);
    _exit(interface_refused && control_refused ? 0 : 1);
  }
  EXPECT_EQ(wait_or_kill(child, 10000), 0);
  // The host is still there for its own user.
  DeviceHandle h = device_open(path_);
  EXPECT_NE(h, nullptr);
  device_close(h);
}

TEST_F(EchoHost, ExchangeCopiesAtMostTheOutputLength) {
  DeviceHandle h = device_open(path_);
  ASSERT_NE(h, nullptr);
  DeviceIoResult result;
  EXPECT_EQ(echo(h, "hello", 16, &result), "hello");
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(echo(h, "hello world", 5, &result), "hello");
  EXPECT_EQ(result.information, 5u);
  // The driver refuses an empty input; the caller sees the translated error.
  echo(h, "", 4, &result);
  EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  // Over the frame bound the request never leaves.
  std::string big(frame::kMaxBytes + 1, 'x');
  echo(h, big, 4, &result);
  EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(echo(h, "still fine", 16, &result), "still fine");
  device_close(h);
}

TEST_F(EchoHost, PendedRequestIsAnsweredLater) {
  DeviceHandle waiter = device_open(path_);
  DeviceHandle other = device_open(path_);
  ASSERT_NE(waiter, nullptr);
  ASSERT_NE(other, nullptr);
  char out[16] = {};
  auto parked = std::async(std::launch::async, [&] {
    return device_io_control(waiter, ECHO_IOCTL_PARK, nullptr, 0, out, sizeof out, 10s);
  });
  // RELEASE fails until the park has reached the driver.
  DeviceIoResult released;
  for (int i = 0; i < 500; ++i) {
    released = device_io_control(other, ECHO_IOCTL_RELEASE, nullptr, 0, nullptr, 0);
    if (released.ok()) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(released.ok());
  const DeviceIoResult result = parked.get();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.information, 8u);
  EXPECT_EQ(std::string(out, 8), "released");
  device_close(waiter);
  device_close(other);
}

// The wait bound cancels the request through the driver's cancel callback,
// which takes it out of its slot: nothing is left to release afterwards.
TEST_F(EchoHost, WaitBoundCancelsThroughTheDriver) {
  DeviceHandle h = device_open(path_);
  DeviceHandle other = device_open(path_);
  ASSERT_NE(h, nullptr);
  char out[16] = {};
  const DeviceIoResult result = device_io_control(h, ECHO_IOCTL_PARK, nullptr, 0, out, sizeof out, 100ms);
  EXPECT_EQ(result.status, STATUS_CANCELLED);
  EXPECT_EQ(last_error(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(device_io_control(other, ECHO_IOCTL_RELEASE, nullptr, 0, nullptr, 0).status, STATUS_UNSUCCESSFUL);
  DeviceIoResult echoed;
  EXPECT_EQ(echo(h, "after", 16, &echoed), "after");
  device_close(h);
  device_close(other);
  EXPECT_EQ(host_.stop(), 0);
}

// A request the driver keeps without a cancel path stays with it, as on
// Windows: the caller's bounded wait reports it, and the driver can still
// complete it later (the answer reaches nobody).
TEST_F(EchoHost, RequestWithoutCancelPathStaysPending) {
  DeviceHandle h = device_open(path_);
  DeviceHandle other = device_open(path_);
  ASSERT_NE(h, nullptr);
  char out[16] = {};
  const DeviceIoResult result = device_io_control(h, ECHO_IOCTL_PARK_STUCK, nullptr, 0, out, sizeof out, 100ms);
  EXPECT_EQ(result.status, STATUS_IO_TIMEOUT);
  EXPECT_TRUE(device_io_control(other, ECHO_IOCTL_RELEASE, nullptr, 0, nullptr, 0).ok());
  device_close(h);
  DeviceIoResult echoed;
  EXPECT_EQ(echo(other, "still", 16, &echoed), "still");
  device_close(other);
  EXPECT_EQ(host_.stop(), 0);
}

TEST_F(EchoHost, CancelFromAnotherThread) {
  DeviceHandle h = device_open(path_);
  ASSERT_NE(h, nullptr);
  char out[16] = {};
  auto parked = std::async(std::launch::async, [&] {
    return device_io_control(h, ECHO_IOCTL_PARK, nullptr, 0, out, sizeof out, 10s);
  });
  DeviceIoResult result;
  for (int i = 0; i < 500; ++i) {
    device_cancel_io(h);
    if (parked.wait_for(5ms) == std::future_status::ready) break;
  }
  result = parked.get();
  EXPECT_EQ(result.status, STATUS_CANCELLED);
  device_close(h);
}

// Raw frames straight onto the socket: a client that goes away with a
// pending request, and one that breaks the framing.
TEST_F(EchoHost, HostSurvivesVanishingAndMalformedClients) {
  for (int round = 0; round < 2; ++round) {
    const int fd = unix_connect(path_);
    ASSERT_GE(fd, 0);
    frame::ReplyHeader opened{};
    ASSERT_EQ(socket_read_exact(fd, &opened, sizeof opened, 5000), SocketIo::ok);
    EXPECT_EQ(opened.status, STATUS_SUCCESS);
    if (round == 0) {
      const frame::RequestHeader park{frame::kMagic, frame::kKindIoControl, 7, ECHO_IOCTL_PARK, 0, 16};
      ASSERT_EQ(socket_write_all(fd, &park, sizeof park), SocketIo::ok);
    } else {
      const frame::RequestHeader huge{frame::kMagic, frame::kKindIoControl, 8, ECHO_IOCTL_ECHO, 0xFFFFFFF0u, 4};
      ASSERT_EQ(socket_write_all(fd, &huge, sizeof huge), SocketIo::ok);
      char byte;
      EXPECT_EQ(socket_read_exact(fd, &byte, 1, 5000), SocketIo::closed);
    }
    socket_close(fd);
  }
  DeviceHandle h = device_open(path_);
  ASSERT_NE(h, nullptr);
  // Whether or not the vanished client's request reached the driver first,
  // releasing it harms nobody, and the device keeps serving.
  device_io_control(h, ECHO_IOCTL_RELEASE, nullptr, 0, nullptr, 0);
  DeviceIoResult result;
  EXPECT_EQ(echo(h, "alive", 16, &result), "alive");
  device_close(h);
  EXPECT_EQ(host_.stop(), 0);
}

std::optional<MonitorInfo> configured_monitor() {
  for (const auto& m : host_monitors())
    if (m.source != "indirect") return m;
  return std::nullopt;
}

// Without a display the configured monitor is the setting's.
TEST(HostDisplay, ConfiguredMonitorFromTheSettingWithoutADisplay) {
  PrivateHost host;
  ASSERT_TRUE(host.start({"DISPLAY=", "TVLX_HOST_DEFAULT_MONITOR=1600x900@75"}));
  const auto monitor = configured_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->source, "default");
  EXPECT_EQ(monitor->current.width, 1600u);
  EXPECT_EQ(monitor->current.height, 900u);
  EXPECT_EQ(monitor->current.refresh, 75u);
  EXPECT_TRUE(monitor->primary);
}

// With a display the configured monitor is its primary output, as RandR
// reports it: a virtual frame buffer of a size the setting does not name.
TEST(HostDisplay, ConfiguredMonitorFromTheX11Display) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  int number = 50 + getpid() % 400;
  for (int tries = 0; tries < 50 && access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0; ++tries)
    ++number;
  const std::string display = ":" + std::to_string(number);
  const pid_t xvfb = spawn("/usr/bin/Xvfb", {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
  ASSERT_GT(xvfb, 0);
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  {
    PrivateHost host;
    ASSERT_TRUE(host.start({"DISPLAY=" + display, "TVLX_HOST_DEFAULT_MONITOR=1600x900@75"}));
    const auto monitor = configured_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->source, "x11");
    EXPECT_EQ(monitor->current.width, 1280u);
    EXPECT_EQ(monitor->current.height, 1024u);
    EXPECT_GT(monitor->current.refresh, 0u);
    EXPECT_EQ(host.stop(), 0) << host.output();
  }
  kill(xvfb, SIGTERM);
  EXPECT_NE(wait_or_kill(xvfb, 10000), -1);
}

TEST(HostStore, ProblemCodesOfDevicesThatCannotStart) {
  PrivateHost host;
  // A root device without a package, a disabled one, and one whose module is missing.
  const auto orphan = store_add_root_device(host.root(), "root\\nothing_installed");
  ASSERT_TRUE(orphan);
  const auto disabled = host.install("tvlx_echo", TVLX_TEST_ECHO_DRIVER, kEchoHardwareId, "Echo Device");
  ASSERT_TRUE(store_set_root_device_disabled(host.root(), disabled, true));
  host.install("tvlx_missing", host.root() + "/missing.so", "root\\tvlx_missing", "Missing");
  ASSERT_TRUE(host.start());

  struct Case {
    const char* hardware_id;
    uint32_t problem;
  } cases[] = {{"root\\nothing_installed", CM_PROB_FAILED_INSTALL},
               {kEchoHardwareId, CM_PROB_DISABLED},
               {"root\\tvlx_missing", CM_PROB_FAILED_START}};
  for (const auto& c : cases) {
    const auto node = node_with_hardware_id(c.hardware_id);
    ASSERT_TRUE(node) << c.hardware_id;
    EXPECT_EQ(node->problem, c.problem) << c.hardware_id;
    EXPECT_TRUE(node->status & DN_HAS_PROBLEM) << c.hardware_id;
  }
  EXPECT_TRUE(device_interface_paths(kEchoInterface).empty());
}

TEST(HostStore, OneHostPerRootAndInterfacesGoWithIt) {
  PrivateHost host;
  host.install("tvlx_echo", TVLX_TEST_ECHO_DRIVER, kEchoHardwareId, "Echo Device");
  ASSERT_TRUE(host.start());
  const pid_t second = spawn(TVLX_HOST_EXE, {}, {"TVLX_HOST_ROOT=" + host.root()});
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_or_kill(second, 10000), 1);
  EXPECT_EQ(device_interface_paths(kEchoInterface).size(), 1u);
  EXPECT_EQ(host.stop(), 0);
  EXPECT_TRUE(device_interface_paths(kEchoInterface).empty());
  EXPECT_EQ(host_device_nodes().size(), 1u);
}

}  // namespace
}  // namespace tvlx::test
