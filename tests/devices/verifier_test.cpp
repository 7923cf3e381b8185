// The platform host as the drivers' verifier: deliberately wrong drivers
// (one broken rule per case) stop the host with a report naming the call;
// cancellation reaches the driver's cancel path; clients that never read
// stall nobody else; SIGTERM ends the host whatever its clients do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "common/text/text.h"
#include "echo_driver.h"
#include "host_fixture.h"
#include "misuse_driver.h"
#include "platform/devices/device_frame.h"
#include "platform/devices/device_io.h"

namespace tvlx::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr char kMisuseHardwareId[] = "root\\tvlx_misuse";

struct Misuse {
  const char* what;
  bool wdm;         // the WDM driver, else the WDF (echo) driver
  uint32_t code;    // WDM: the control code; WDF: the EchoMisuse case
  const char* call;  // what the report names
  bool at_unload;   // found when the driver unloads, not at the call
};

const Misuse kMisuses[] = {
    {"uninitialised event", true, MISUSE_IOCTL_UNINITIALISED_EVENT, "KeSetEvent: the event was never initialised",
     false},
    {"uninitialised spin lock", true, MISUSE_IOCTL_UNINITIALISED_SPIN_LOCK, "KeAcquireSpinLock: the spin lock", false},
    {"wait under a spin lock", true, MISUSE_IOCTL_WAIT_UNDER_SPIN_LOCK, "KeWaitForSingleObject: called at DISPATCH_LEVEL",
     false},
    {"fast mutex under a spin lock", true, MISUSE_IOCTL_FAST_MUTEX_UNDER_SPIN_LOCK,
     "ExAcquireFastMutex: called at DISPATCH_LEVEL", false},
    {"paged pool under a spin lock", true, MISUSE_IOCTL_PAGED_POOL_UNDER_SPIN_LOCK,
     "ExAllocatePoolWithTag(PagedPool): called at DISPATCH_LEVEL", false},
    {"IRP completed twice", true, MISUSE_IOCTL_COMPLETE_TWICE, "IoCompleteRequest: the IRP is not with a driver", false},
    {"free of memory the pool did not give", true, MISUSE_IOCTL_FREE_FOREIGN_MEMORY, "ExFreePool: the block was not",
     false},
    {"pool block left at unload", true, MISUSE_IOCTL_LEAVE_POOL_BLOCK, "DriverUnload: 1 pool block(s) never freed", true},
    {"device left at unload", true, MISUSE_IOCTL_LEAVE_DEVICE, "DriverUnload: 1 device object(s) never deleted", true},
    {"deleted device used again", true, MISUSE_IOCTL_USE_DELETED_DEVICE, "ObReferenceObject: the device was deleted",
     false},
    {"IRP completed with its cancel routine set", true, MISUSE_IOCTL_COMPLETE_WITH_CANCEL_ROUTINE,
     "IoCompleteRequest: the IRP still has a cancel routine", false},
    {"request completed twice", false, ECHO_MISUSE_COMPLETE_TWICE, "WdfRequestComplete: handle", false},
    {"context fetched with the wrong type", false, ECHO_MISUSE_CONTEXT_OF_ANOTHER_TYPE,
     "WdfObjectGetTypedContext: the WDFDEVICE has no context, asked for NOT_A_CONTEXT", false},
    {"framework object deleted by the driver", false, ECHO_MISUSE_DELETE_THE_DEVICE,
     "WdfObjectDelete: a WDFDEVICE belongs to the framework", false},
    {"closed event used", false, ECHO_MISUSE_SET_A_CLOSED_EVENT, "SetEvent: the event handle is not a live event",
     false},
    {"request completed while cancelable", false, ECHO_MISUSE_COMPLETE_WHILE_CANCELABLE,
     "WdfRequestComplete: the request is still cancelable", false},
    {"cancelable mark removed that was never set", false, ECHO_MISUSE_UNMARK_NEVER_MARKED,
     "WdfRequestUnmarkCancelable: the request was never marked cancelable", false},
};

DeviceHandle open_interface(const Guid& interface_class) {
  const auto paths = device_interface_paths(interface_class);
  return paths.size() == 1 ? device_open(paths[0]) : nullptr;
}

TEST(HostVerifier, EachMisuseStopsTheHostWithAReportNamingTheCall) {
  for (const Misuse& m : kMisuses) {
    SCOPED_TRACE(m.what);
    PrivateHost host;
    if (m.wdm) host.install("tvlx_misuse", TVLX_TEST_MISUSE_DRIVER, kMisuseHardwareId, "Misuse Device", "wdm");
    else host.install("tvlx_echo", TVLX_TEST_ECHO_DRIVER, kEchoHardwareId, "Echo Device");
    ASSERT_TRUE(host.start());
    DeviceHandle h = open_interface(m.wdm ? kMisuseInterface : kEchoInterface);
    ASSERT_NE(h, nullptr);
    const uint32_t input = m.code;
    const DeviceIoResult result = m.wdm ? device_io_control(h, m.code, nullptr, 0, nullptr, 0, 5s)
                                        : device_io_control(h, ECHO_IOCTL_MISUSE, &input, sizeof input, nullptr, 0, 5s);
    device_close(h);
    // A misuse found at unload let the call itself succeed.
    if (m.at_unload) EXPECT_TRUE(result.ok()) << std::hex << result.status;
    EXPECT_NE(host.stop(), 0);
    const std::string report = host.output();
    EXPECT_NE(report.find(std::string("driver verifier: ") + m.call), std::string::npos) << report;
  }
}

TEST(HostVerifier, CancelReachesTheWdmDriversCancelRoutine) {
  PrivateHost host;
  host.install("tvlx_misuse", TVLX_TEST_MISUSE_DRIVER, kMisuseHardwareId, "Misuse Device", "wdm");
  ASSERT_TRUE(host.start());
  DeviceHandle h = open_interface(kMisuseInterface);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(device_io_control(h, MISUSE_IOCTL_PARK, nullptr, 0, nullptr, 0, 100ms).status, STATUS_CANCELLED);
  // A handle closed with a request parked has it cancelled the same way.
  auto parked = std::thread([h] { device_io_control(h, MISUSE_IOCTL_PARK, nullptr, 0, nullptr, 0, 10s); });
  std::this_thread::sleep_for(50ms);
  device_close(h);
  parked.join();
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// A device's security descriptor is read, not ignored: the bus's own
// descriptor and one for everyone are taken, anything else is refused.
TEST(HostVerifier, SecurityDescriptorsAreReadNotIgnored) {
  PrivateHost host;
  host.install("tvlx_misuse", TVLX_TEST_MISUSE_DRIVER, kMisuseHardwareId, "Misuse Device", "wdm");
  ASSERT_TRUE(host.start());
  DeviceHandle h = open_interface(kMisuseInterface);
  ASSERT_NE(h, nullptr);
  const struct {
    std::u16string descriptor;
    NtStatus status;
  } cases[] = {
      {u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", STATUS_SUCCESS},
      {u"D:P(A;;GA;;;WD)", STATUS_SUCCESS},
      {u"D:P", STATUS_INVALID_PARAMETER},
      {u"D:P(A;;GA;;;SY", STATUS_INVALID_PARAMETER},
      {u"O:BAG:SY", STATUS_INVALID_PARAMETER},
      {u"", STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    const std::u16string text = c.descriptor + u'\0';
    EXPECT_EQ(device_io_control(h, MISUSE_IOCTL_SECURE_DEVICE, text.data(),
                                static_cast<uint32_t>(text.size() * sizeof(char16_t)), nullptr, 0, 5s)
                  .status,
              c.status)
        << text::utf16_to_utf8_lossy(c.descriptor);
  }
  device_close(h);
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// Opens the echo interface as a raw socket and answers the open.
int raw_client(const std::string& path) {
  const int fd = unix_connect(path);
  frame::ReplyHeader opened{};
  if (fd < 0 || socket_read_exact(fd, &opened, sizeof opened, 5000) != SocketIo::ok) return -1;
  return fd;
}

// Sends echo requests with large answers and never reads: its own replies
// pile up until the host drops it. Returns once its writes fail or the bound
// of requests is reached.
void pipeline_without_reading(int fd, std::atomic<bool>* dropped) {
  constexpr uint32_t kBytes = 60000;
  std::vector<uint8_t> input(kBytes, 'p');
  for (uint32_t id = 1; id <= 4000; ++id) {
    const frame::RequestHeader request{frame::kMagic, frame::kKindIoControl, id, ECHO_IOCTL_ECHO, kBytes, kBytes};
    if (socket_write_all(fd, &request, sizeof request) != SocketIo::ok ||
        socket_write_all(fd, input.data(), input.size()) != SocketIo::ok) {
      *dropped = true;
      return;
    }
  }
}

TEST(HostVerifier, ClientThatNeverReadsDelaysNobodyAndIsDropped) {
  PrivateHost host;
  host.install("tvlx_echo", TVLX_TEST_ECHO_DRIVER, kEchoHardwareId, "Echo Device");
  ASSERT_TRUE(host.start());
  const auto paths = device_interface_paths(kEchoInterface);
  ASSERT_EQ(paths.size(), 1u);
  const int greedy = raw_client(paths[0]);
  ASSERT_GE(greedy, 0);
  // Its own writes give up after a while should the host stop reading it.
  const timeval bound{5, 0};
  setsockopt(greedy, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  DeviceHandle h = device_open(paths[0]);
  ASSERT_NE(h, nullptr);
  std::atomic<bool> dropped{false};
  std::thread pipeliner([&] { pipeline_without_reading(greedy, &dropped); });
  for (int i = 0; i < 100; ++i) {
    char out[8] = {};
    const DeviceIoResult result = device_io_control(h, ECHO_IOCTL_ECHO, "polite", 6, out, sizeof out, 5s);
    if (!result.ok()) {
      ADD_FAILURE() << "request " << i << " waited for the other client: " << std::hex << result.status;
      break;
    }
    EXPECT_EQ(std::string(out, result.information), "polite");
  }
  pipeliner.join();
  // Dropped: its connection ends after what was already sent to it.
  setsockopt(greedy, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ssize_t n = 1;
  std::vector<char> sink(1 << 16);
  for (int reads = 0; reads < 4096 && n > 0; ++reads) n = recv(greedy, sink.data(), sink.size(), 0);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(dropped.load());
  socket_close(greedy);
  device_close(h);
  EXPECT_EQ(host.stop(), 0) << host.output();
}

TEST(HostVerifier, SigtermEndsTheHostWhateverItsClientsDo) {
  PrivateHost host;
  host.install("tvlx_echo", TVLX_TEST_ECHO_DRIVER, kEchoHardwareId, "Echo Device");
  ASSERT_TRUE(host.start());
  const auto paths = device_interface_paths(kEchoInterface);
  ASSERT_EQ(paths.size(), 1u);
  // One client holds a request the driver keeps, one sends without reading.
  DeviceHandle h = device_open(paths[0]);
  ASSERT_NE(h, nullptr);
  auto stuck = std::thread([h] { device_io_control(h, ECHO_IOCTL_PARK_STUCK, nullptr, 0, nullptr, 0, 20s); });
  const int greedy = raw_client(paths[0]);
  ASSERT_GE(greedy, 0);
  std::atomic<bool> dropped{false};
  std::thread pipeliner([&] { pipeline_without_reading(greedy, &dropped); });
  std::this_thread::sleep_for(100ms);
  // Within a second; the bound here is generous.
  EXPECT_EQ(host.terminate(5000), 0) << host.output();
  pipeliner.join();
  stuck.join();
  socket_close(greedy);
  device_close(h);
}

}  // namespace
}  // namespace tvlx::test
