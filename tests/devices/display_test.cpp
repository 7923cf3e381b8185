// The virtual display end to end: the client library in this process, the
// indirect display driver in a private host process, meeting only through
// the device interface.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "common/text/text.h"
#include "display_library.h"
#include "host_fixture.h"
#include "platform/devices/device_io.h"
#include "platform/capture/monitor_grab.h"
#include "platform/devices/host_control.h"
#include "platform/display/display_configuration.h"
#include "platform/display/display_settings.h"
#include "platform/process/process.h"

namespace tvlx::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr char kDisplayHardwareId[] = "root\\Tavolinex_vdispidd";
constexpr char kDisplayDescription[] = "Tavolinex Virtual Display";
// The outside decoder of the EDID test, found by the build.
constexpr char kEdidDecode[] = TVLX_EDID_DECODE;

const DisplayLibrary& lib() { return display_library(); }

std::vector<MonitorInfo> indirect_monitors() {
  std::vector<MonitorInfo> found;
  for (auto& m : host_monitors())
    if (m.source == "indirect") found.push_back(m);
  return found;
}

TVLX_IDD_RESOLUTION_LIST make_list(std::initializer_list<TVLX_IDD_RESOLUTION> entries) {
  TVLX_IDD_RESOLUTION_LIST list{};
  for (const auto& e : entries) list.entries[list.count++] = e;
  return list;
}

void expect_modes(const MonitorInfo& monitor, const TVLX_IDD_RESOLUTION_LIST& list, size_t preferred) {
  ASSERT_EQ(monitor.modes.size(), list.count);
  for (size_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(monitor.modes[i].width, list.entries[i].width) << i;
    EXPECT_EQ(monitor.modes[i].height, list.entries[i].height) << i;
    EXPECT_EQ(monitor.modes[i].refresh, list.entries[i].refresh) << i;
    EXPECT_EQ(monitor.modes[i].preferred, i == preferred) << i;
  }
  EXPECT_EQ(monitor.current.width, list.entries[preferred].width);
  EXPECT_EQ(monitor.current.height, list.entries[preferred].height);
}

// A display of the system: its GDI device name and its monitor's target id.
struct SystemDisplay {
  std::string name;
  uint32_t id = 0;
};

SystemDisplay display_of(bool indirect) {
  for (const auto& path : display_configuration().paths)
    if ((path.output_technology == kOutputTechnologyIndirectWired) == indirect)
      return {path.source_device_name, path.target_id};
  return {};
}

struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << "x" << s.height; }

// The next new picture of a monitor grab (bounded wait): its size, and the
// pixel at (x, y) as 0xRRGGBB.
struct Picture {
  Size size;
  uint32_t rgb = 0;
};
Picture next_picture(ScreenGrab& grab, uint32_t x = 0, uint32_t y = 0) {
  for (int i = 0; i < 2000; ++i) {
    GrabbedFrame frame;
    bool changed = false;
    if (!grab.next_frame(frame, changed)) return {};
    if (changed) {
      Picture picture{{frame.width, frame.height}, 0};
      if (x < frame.width && y < frame.height) {
        const uint8_t* p = frame.pixels + size_t{y} * frame.stride + size_t{x} * 4;
        picture.rgb = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      }
      return picture;
    }
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

Size current_size(const std::string& display_name) {
  const auto mode = enum_display_settings(display_name, ENUM_CURRENT_SETTINGS);
  if (!mode) return {};
  return {mode->pels_width, mode->pels_height};
}

DevMode asked_mode(uint32_t width, uint32_t height, uint32_t bits = 32, uint32_t hz = 0) {
  DevMode mode;
  mode.bits_per_pel = bits;
  mode.pels_width = width;
  mode.pels_height = height;
  mode.display_frequency = hz;
  return mode;
}

constexpr uint32_t kChangeFlags = CDS_UPDATEREGISTRY | CDS_GLOBAL | CDS_RESET;

class DisplayDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    lib();
    instance_ = host_.install("Tavolinex_vdispidd", TVLX_DISPLAY_DRIVER, kDisplayHardwareId, kDisplayDescription);
    ASSERT_TRUE(host_.start());
  }

  // One raw exchange with the driver, for what the library never sends.
  DeviceIoResult raw(uint32_t code, const void* input, uint32_t input_length, uint32_t output_length,
                     std::chrono::milliseconds wait = kDeviceIoDefaultWait) {
    const auto paths = device_interface_paths(GUID_DEVINTERFACE_TVLX_IDD);
    if (paths.empty()) return {};
    DeviceHandle h = device_open(paths[0]);
    std::vector<uint8_t> out(output_length);
    const auto result = device_io_control(h, code, input, input_length, out.data(), output_length, wait);
    device_close(h);
    return result;
  }

  // The virtual monitor plugged in, in its preferred mode, and a capture of it.
  void plug_in_and_grab() {
    ASSERT_EQ(lib().connect(1), 0);
    display_ = display_of(true);
    ASSERT_NE(display_.id, 0u);
    grab_ = open_monitor_grab(display_.id);
    ASSERT_TRUE(grab_);
    EXPECT_EQ(next_picture(*grab_).size, (Size{1920, 1080}));
  }
  // A display-buffer request parked on the driver: the end of the swap
  // chain's worker fails it, so it tells whether the swap chain was replaced.
  std::future<int> park_display_buffer() {
    capture_ = lib().start_capture(1, 0, 0, 0);
    EXPECT_GT(capture_, 0);
    return std::async(std::launch::async, [this] {
      return lib().get_display_buffer(1, 0, reinterpret_cast<HANDLE>(static_cast<intptr_t>(capture_)), 0);
    });
  }
  bool paint(uint32_t monitor_id, const std::string& rectangle) {
    return host_control_query(host_.root(), HOST_CONTROL_PAINT_MONITOR, std::to_string(monitor_id) + " " + rectangle)
        .has_value();
  }
  uint64_t frames_taken(uint32_t monitor_id) {
    for (const auto& m : host_monitors())
      if (m.id == monitor_id) return m.frames;
    return 0;
  }

  PrivateHost host_;
  std::string instance_;
  int capture_ = 0;
  SystemDisplay display_;
  std::unique_ptr<ScreenGrab> grab_;
};

const TVLX_IDD_RESOLUTION_LIST kDefaults = make_list({{1920, 1080, 1, 60}, {1600, 900, 0, 60}, {1024, 768, 0, 60}});

TEST_F(DisplayDevice, StartsWithTheDefaultListAndNoMonitor) {
  EXPECT_EQ(lib().driver_available(), 1);
  EXPECT_EQ(lib().device_available(1), 1);
  char state = 7;
  EXPECT_EQ(lib().get_connect_state(1, &state), 0);
  EXPECT_EQ(state, 0);
  TVLX_IDD_RESOLUTION_LIST list;
  std::memset(&list, 0xAB, sizeof list);
  EXPECT_EQ(lib().get_resolution_list(1, &list), 0);
  EXPECT_EQ(std::memcmp(&list, &kDefaults, sizeof list), 0);
  EXPECT_TRUE(indirect_monitors().empty());
  EXPECT_TRUE(display_log_contains(L"[UNKNOWN:INFO]"));
  EXPECT_TRUE(display_log_contains(L"TVLX_IDD_IOCTL_GET_CONNECT_STATE, fRet: 1, lastError: 0x00000000, connect_state: 0"));
  EXPECT_TRUE(display_log_contains(L"Dll Version : 2.0.11.0."));
}

TEST_F(DisplayDevice, ConnectTwiceMakesOneMonitorWithTheDefaultModes) {
  EXPECT_EQ(lib().connect(1), 0);
  EXPECT_EQ(lib().connect(1), 1);
  char state = 0;
  EXPECT_EQ(lib().get_connect_state(1, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(lib().device_available(1), 0);
  // The driver itself also answers a second CONNECT with success and no second monitor.
  const uint32_t index = 0;
  EXPECT_EQ(raw(TVLX_IDD_IOCTL_CONNECT, &index, 4, 0).status, STATUS_SUCCESS);
  const auto monitors = indirect_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  expect_modes(monitors[0], kDefaults, 0);
  EXPECT_EQ(monitors[0].current.refresh, 60u);

  EXPECT_EQ(lib().disconnect(1), 0);
  EXPECT_EQ(lib().disconnect(1), 1);
  EXPECT_TRUE(indirect_monitors().empty());
  EXPECT_EQ(lib().device_available(1), 1);
}

TEST_F(DisplayDevice, SwapChainWorkerTakesFrames) {
  ASSERT_EQ(lib().connect(1), 0);
  uint64_t frames = 0;
  for (int i = 0; i < 500 && frames == 0; ++i) {
    const auto monitors = indirect_monitors();
    if (!monitors.empty()) frames = monitors[0].frames;
    if (frames == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(frames, 1u);
}

TEST_F(DisplayDevice, ListChangesOnlyWhileUnplugged) {
  const auto two_preferred = make_list({{2560, 1600, 1, 120}, {1920, 1200, 1, 120}, {1280, 800, 0, 120}});
  ASSERT_EQ(lib().connect(1), 0);
  // Plugged in: the library sends nothing and reports 0; the driver itself refuses.
  EXPECT_EQ(lib().set_resolution_list(1, &two_preferred), 0);
  TVLX_IDD_SET_RESOLUTION_INPUT input{0, two_preferred};
  EXPECT_EQ(raw(TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &input, sizeof input, 0).status, STATUS_UNSUCCESSFUL);
  TVLX_IDD_RESOLUTION_LIST list{};
  EXPECT_EQ(lib().get_resolution_list(1, &list), 0);
  EXPECT_EQ(std::memcmp(&list, &kDefaults, sizeof list), 0);

  ASSERT_EQ(lib().disconnect(1), 0);
  EXPECT_EQ(lib().set_resolution_list(1, &two_preferred), 0);
  EXPECT_EQ(lib().get_resolution_list(1, &list), 0);
  EXPECT_EQ(std::memcmp(&list, &two_preferred, sizeof list), 0);
  ASSERT_EQ(lib().connect(1), 0);
  const auto monitors = indirect_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  // With two entries flagged, the later one is preferred.
  expect_modes(monitors[0], two_preferred, 1);
  EXPECT_EQ(monitors[0].current.refresh, 120u);
}

TEST_F(DisplayDevice, StatusTable) {
  const uint32_t zero = 0, one = 1;
  TVLX_IDD_SET_RESOLUTION_INPUT set{0, kDefaults};
  TVLX_IDD_SET_RESOLUTION_INPUT too_many{0, kDefaults};
  too_many.list.count = 11;
  // Lists the mode arithmetic cannot carry: no size or rate, or a line rate
  // (height x refresh) over 32 bits.
  const TVLX_IDD_SET_RESOLUTION_INPUT empty_mode{0, make_list({{1920, 1080, 1, 60}, {0, 0, 0, 0}})};
  const TVLX_IDD_SET_RESOLUTION_INPUT no_refresh{0, make_list({{1920, 1080, 1, 0}})};
  const TVLX_IDD_SET_RESOLUTION_INPUT line_rate{0, make_list({{1920, 0x10000, 1, 0x10000}})};
  const TVLX_IDD_CAPTURE_REQUEST capture{0, {1, 2, 3, 0, 0}};
  struct Case {
    const char* what;
    uint32_t code;
    const void* input;
    uint32_t input_length;
    uint32_t output_length;
    NtStatus status;
  } cases[] = {
      {"input shorter than 4 bytes", TVLX_IDD_IOCTL_CONNECT, &zero, 2, 0, STATUS_BUFFER_TOO_SMALL},
      {"no input", TVLX_IDD_IOCTL_GET_CONNECT_STATE, nullptr, 0, 4, STATUS_BUFFER_TOO_SMALL},
      {"monitor index 1", TVLX_IDD_IOCTL_CONNECT, &one, 4, 0, STATUS_INVALID_PARAMETER},
      {"index 1 on a query", TVLX_IDD_IOCTL_GET_RESOLUTION_LIST, &one, 4, 164, STATUS_INVALID_PARAMETER},
      {"state into 8 bytes", TVLX_IDD_IOCTL_GET_CONNECT_STATE, &zero, 4, 8, STATUS_INVALID_PARAMETER},
      {"state into 0 bytes", TVLX_IDD_IOCTL_GET_CONNECT_STATE, &zero, 4, 0, STATUS_INVALID_PARAMETER},
      {"list into 160 bytes", TVLX_IDD_IOCTL_GET_RESOLUTION_LIST, &zero, 4, 160, STATUS_INVALID_PARAMETER},
      {"list from 164 bytes", TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &set, 164, 0, STATUS_INVALID_PARAMETER},
      {"list of 11 entries", TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &too_many, 168, 0, STATUS_INVALID_PARAMETER},
      {"an entry 0x0@0", TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &empty_mode, 168, 0, STATUS_INVALID_PARAMETER},
      {"refresh 0", TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &no_refresh, 168, 0, STATUS_INVALID_PARAMETER},
      {"line rate over 32 bits", TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &line_rate, 168, 0, STATUS_INVALID_PARAMETER},
      {"start capture unplugged", TVLX_IDD_IOCTL_START_CAPTURE, &capture, 24, 0, STATUS_INVALID_PARAMETER},
      {"stop capture unplugged", TVLX_IDD_IOCTL_STOP_CAPTURE, &capture, 24, 0, STATUS_INVALID_PARAMETER},
      {"buffer unplugged", TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER, &capture, 24, 4, STATUS_INVALID_PARAMETER},
      {"unknown code", 0x22000C, &zero, 4, 0, STATUS_UNSUCCESSFUL},
      {"disconnect unplugged", TVLX_IDD_IOCTL_DISCONNECT, &zero, 4, 0, STATUS_SUCCESS},
      {"set unplugged", TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &set, 168, 0, STATUS_SUCCESS},
      {"state", TVLX_IDD_IOCTL_GET_CONNECT_STATE, &zero, 4, 4, STATUS_SUCCESS},
  };
  for (const auto& c : cases) EXPECT_EQ(raw(c.code, c.input, c.input_length, c.output_length).status, c.status) << c.what;

  ASSERT_EQ(lib().connect(1), 0);
  EXPECT_EQ(raw(TVLX_IDD_IOCTL_START_CAPTURE, &capture, 24, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(raw(TVLX_IDD_IOCTL_STOP_CAPTURE, &capture, 24, 0).status, STATUS_SUCCESS);
  // A refused list leaves the stored one as it was.
  TVLX_IDD_RESOLUTION_LIST list{};
  EXPECT_EQ(lib().get_resolution_list(1, &list), 0);
  EXPECT_EQ(std::memcmp(&list, &kDefaults, sizeof list), 0);
}

// GET_DISPLAY_BUFFER is parked in one slot: a newer request completes the
// older with 1, and the end of the swap-chain worker fails the last one.
TEST_F(DisplayDevice, InvertedDisplayBuffer) {
  ASSERT_EQ(lib().connect(1), 0);
  const int first = lib().start_capture(1, 10, 20, 30);
  const int second = lib().start_capture(1, 10, 20, 30);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_NE(first, second);
  auto handle = [](int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); };
  auto a = std::async(std::launch::async, [&] { return lib().get_display_buffer(1, 0, handle(first), 0); });
  auto b = std::async(std::launch::async, [&] { return lib().get_display_buffer(1, 0, handle(second), 0); });
  // Whichever arrived first is completed with 1 when the other takes the slot.
  std::future<int>* done = nullptr;
  std::future<int>* pending = nullptr;
  for (int i = 0; i < 1000 && done == nullptr; ++i) {
    if (a.wait_for(10ms) == std::future_status::ready) done = &a, pending = &b;
    else if (b.wait_for(0ms) == std::future_status::ready) done = &b, pending = &a;
  }
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->get(), 1);
  EXPECT_EQ(pending->wait_for(50ms), std::future_status::timeout);
  // Unplugging ends the worker; the parked request fails.
  EXPECT_EQ(lib().disconnect(1), 0);
  EXPECT_EQ(pending->get(), -1);
  EXPECT_TRUE(display_log_contains(L"idd_get_display_buffer error - DeviceIoControl error code 31"));
  EXPECT_EQ(lib().stop_capture(1, 0, handle(first)), 0);
  EXPECT_EQ(lib().stop_capture(1, 0, handle(second)), 0);
  // Closed handles and invalid ones.
  EXPECT_EQ(lib().get_display_buffer(1, 0, handle(first), 0), -1);
  EXPECT_EQ(lib().get_display_buffer(1, 0, nullptr, 0), 0);
  EXPECT_EQ(lib().stop_capture(1, 0, reinterpret_cast<HANDLE>(intptr_t{-1})), 0);
  EXPECT_TRUE(display_log_contains(L"cannot virtual display stop capture - invalid handle ("));
  EXPECT_TRUE(display_log_contains(L"cannot virtual display get buffer - invalid handle ("));
  // Unplugged, capture does not start.
  EXPECT_EQ(lib().start_capture(1, 0, 0, 0), -1);
}

// The end of a swap-chain worker fails the parked request even while the
// monitor stays: the system replacing the swap chain (a mode change) ends it.
TEST_F(DisplayDevice, ReplacedSwapChainFailsTheParkedBuffer) {
  ASSERT_EQ(lib().connect(1), 0);
  const int capture = lib().start_capture(1, 0, 0, 0);
  ASSERT_GT(capture, 0);
  auto parked = std::async(std::launch::async, [&] {
    return lib().get_display_buffer(1, 0, reinterpret_cast<HANDLE>(static_cast<intptr_t>(capture)), 0);
  });
  ASSERT_EQ(parked.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(host_control_query(host_.root(), HOST_CONTROL_REASSIGN_SWAP_CHAIN));
  ASSERT_EQ(parked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(parked.get(), -1);
  EXPECT_EQ(indirect_monitors().size(), 1u);
  EXPECT_EQ(lib().stop_capture(1, 0, reinterpret_cast<HANDLE>(static_cast<intptr_t>(capture))), 0);
}

// A display settings change of the virtual monitor to another mode of its
// list: the system shows that mode, the driver gets a new swap chain (the
// old one's worker ends), and the desktop a capture reads, one opened
// before the change included, comes at the new size.
TEST_F(DisplayDevice, ModeChangeSwitchesTheMonitorItsSwapChainAndItsPicture) {
  ASSERT_NO_FATAL_FAILURE(plug_in_and_grab());
  const SystemDisplay display = display_;
  ScreenGrab* grab = grab_.get();
  auto parked = park_display_buffer();
  ASSERT_EQ(parked.wait_for(100ms), std::future_status::timeout);

  EXPECT_EQ(change_display_settings_ex(display.name, asked_mode(1600, 900), kChangeFlags), DISP_CHANGE_SUCCESSFUL);
  const auto current = enum_display_settings(display.name, ENUM_CURRENT_SETTINGS);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->pels_width, 1600u);
  EXPECT_EQ(current->pels_height, 900u);
  EXPECT_EQ(current->display_frequency, 60u);
  ASSERT_EQ(parked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(parked.get(), -1);
  EXPECT_EQ(lib().stop_capture(1, 0, reinterpret_cast<HANDLE>(static_cast<intptr_t>(capture_))), 0);

  // The desktop is 1600x900 now: a window at its bottom right corner is
  // drawn, one past it is not, and the capture sees the drawn one.
  EXPECT_FALSE(paint(display.id, "1700 950 10 10 ff0000"));
  EXPECT_EQ(next_picture(*grab, 1595, 895).size, (Size{1600, 900}));
  const uint64_t frames = frames_taken(display.id);
  ASSERT_TRUE(paint(display.id, "1590 890 10 10 ff0000"));
  const Picture painted = next_picture(*grab, 1595, 895);
  EXPECT_EQ(painted.size, (Size{1600, 900}));
  EXPECT_EQ(painted.rgb, 0xFF0000u);
  auto fresh = open_monitor_grab(display.id);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(next_picture(*fresh).size, (Size{1600, 900}));
  // The new swap chain's worker takes the new frame.
  for (int i = 0; i < 1000 && frames_taken(display.id) <= frames; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(frames_taken(display.id), frames);

  // And back to the preferred mode, at the size the tablet asked for first.
  EXPECT_EQ(change_display_settings_ex(display.name, asked_mode(1920, 1080, 32, 60), kChangeFlags),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(current_size(display.name), (Size{1920, 1080}));
  EXPECT_EQ(next_picture(*grab).size, (Size{1920, 1080}));
}

// What the monitor does not have is refused as a bad mode, a display that is
// not there fails, and neither changes anything: the mode, the picture and
// the swap chain stay. Asking for the mode it shows succeeds and changes
// nothing either.
TEST_F(DisplayDevice, ModeChangesOutsideTheMonitorsListChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(plug_in_and_grab());
  const SystemDisplay display = display_;
  ScreenGrab* grab = grab_.get();
  auto parked = park_display_buffer();
  struct Case {
    const char* what;
    std::string name;
    DevMode mode;
    int32_t result;
  } cases[] = {
      {"a size not in the list", display.name, asked_mode(1280, 720), DISP_CHANGE_BADMODE},
      {"a rate not in the list", display.name, asked_mode(1600, 900, 32, 75), DISP_CHANGE_BADMODE},
      {"16 bits per pixel", display.name, asked_mode(1600, 900, 16), DISP_CHANGE_BADMODE},
      {"no size", display.name, asked_mode(0, 0), DISP_CHANGE_BADMODE},
      {"a display that is not there", "\\\\.\\DISPLAY9", asked_mode(1600, 900), DISP_CHANGE_FAILED},
      {"a name without a number", "\\\\.\\DISPLAY", asked_mode(1600, 900), DISP_CHANGE_FAILED},
      {"not a display name", "DISPLAY2", asked_mode(1600, 900), DISP_CHANGE_FAILED},
      {"the mode it shows", display.name, asked_mode(1920, 1080), DISP_CHANGE_SUCCESSFUL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(change_display_settings_ex(c.name, c.mode, kChangeFlags), c.result) << c.what;
    EXPECT_EQ(current_size(display.name), (Size{1920, 1080})) << c.what;
  }
  EXPECT_EQ(parked.wait_for(50ms), std::future_status::timeout);
  auto fresh = open_monitor_grab(display.id);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(next_picture(*fresh).size, (Size{1920, 1080}));
  // Nothing retired the surface the first grab reads: a new window reaches it.
  ASSERT_TRUE(paint(display.id, "0 0 10 10 00ff00"));
  EXPECT_EQ(next_picture(*grab).rgb, 0x00FF00u);

  // The configured monitor has only the mode it started in.
  const SystemDisplay configured = display_of(false);
  ASSERT_FALSE(configured.name.empty());
  const Size own = current_size(configured.name);
  EXPECT_EQ(change_display_settings_ex(configured.name, asked_mode(own.width, own.height), kChangeFlags),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(change_display_settings_ex(configured.name, asked_mode(own.width / 2, own.height / 2), kChangeFlags),
            DISP_CHANGE_BADMODE);
  EXPECT_EQ(current_size(configured.name), own);

  EXPECT_EQ(lib().disconnect(1), 0);
  ASSERT_EQ(parked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(parked.get(), -1);
  EXPECT_EQ(lib().stop_capture(1, 0, reinterpret_cast<HANDLE>(static_cast<intptr_t>(capture_))), 0);
  // Unplugged, the monitor's display is gone.
  EXPECT_EQ(change_display_settings_ex(display.name, asked_mode(1600, 900), kChangeFlags), DISP_CHANGE_FAILED);
}

// A parked request its caller gives up is completed by the driver's cancel
// callback, and the slot is free for the next one.
TEST_F(DisplayDevice, GivenUpDisplayBufferIsCancelledByTheDriver) {
  ASSERT_EQ(lib().connect(1), 0);
  const TVLX_IDD_CAPTURE_REQUEST request{0, {0, 0, 0, 0, 0}};
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(raw(TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER, &request, sizeof request, 4, 100ms).status, STATUS_CANCELLED);
  EXPECT_EQ(lib().disconnect(1), 0);
}

// The driver ends its tracing in the driver object's clean-up callback (no
// unload routine), and the host runs it when the driver goes.
TEST(DisplayDriverLifetime, CleanupCallbackEndsTheDriver) {
  display_library();
  PrivateHost host;
  host.install("Tavolinex_vdispidd", TVLX_DISPLAY_DRIVER, kDisplayHardwareId, kDisplayDescription);
  ASSERT_TRUE(host.start({"TVLX_HOST_TRACE=1"}));
  ASSERT_EQ(display_library().connect(1), 0);
  EXPECT_EQ(host.stop(), 0);
  const std::string trace = host.output();
  EXPECT_NE(trace.find("driver entry: tracing starts"), std::string::npos) << trace;
  EXPECT_NE(trace.find("driver cleanup: tracing stops"), std::string::npos) << trace;
}

// Plugging in and out from several threads while the device is powered
// down and up and swap chains are replaced: every answer is one the library
// documents, and the host ends clean (the fixture checks its exit status).
TEST_F(DisplayDevice, ConnectAndPowerCycleStorm) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 40 && !stop; ++i) {
        const int connected = lib().connect(1);
        const int disconnected = lib().disconnect(1);
        if (connected < -1 || connected > 1 || disconnected < -1 || disconnected > 1) ++unexpected;
      }
    });
  threads.emplace_back([&] {
    const TVLX_IDD_CAPTURE_REQUEST request{0, {0, 0, 0, 0, 0}};
    for (int i = 0; i < 40 && !stop; ++i) raw(TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER, &request, sizeof request, 4, 20ms);
  });
  for (int i = 0; i < 15; ++i) {
    host_control_query(host_.root(), HOST_CONTROL_POWER_CYCLE, instance_);
    host_control_query(host_.root(), HOST_CONTROL_REASSIGN_SWAP_CHAIN);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The device serves on.
  lib().disconnect(1);
  EXPECT_EQ(lib().connect(1), 0);
  EXPECT_EQ(indirect_monitors().size(), 1u);
  EXPECT_EQ(host_.stop(), 0) << host_.output();
}

TEST_F(DisplayDevice, OtherApplicationsAreRefused) {
  TVLX_IDD_RESOLUTION_LIST list = kDefaults;
  char state = 0;
  HANDLE some = reinterpret_cast<HANDLE>(intptr_t{4});
  struct Case {
    const wchar_t* name;
    int result;
    int expected;
  } cases[] = {
      {L"idd_device_available", lib().device_available(2), 0},
      {L"idd_connect", lib().connect(2), -1},
      {L"idd_disconnect", lib().disconnect(2), -1},
      {L"idd_get_connect_state", lib().get_connect_state(2, &state), -1},
      {L"idd_get_resolution_list", lib().get_resolution_list(2, &list), -1},
      {L"idd_set_resolution_list", lib().set_resolution_list(2, &list), -1},
      {L"idd_start_capture", lib().start_capture(2, 0, 0, 0), -1},
      {L"idd_stop_capture", lib().stop_capture(2, 0, some), -1},
      {L"idd_get_display_buffer", lib().get_display_buffer(2, 0, some, 0), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, c.expected) << text::wide_to_utf8(c.name);
    EXPECT_TRUE(display_log_contains(std::wstring(c.name) + L" error - do not supported app 2"))
        << text::wide_to_utf8(c.name);
  }
  EXPECT_TRUE(indirect_monitors().empty());
}

TEST_F(DisplayDevice, SelectDisconnectByPathPrefix) {
  ASSERT_EQ(lib().connect(1), 0);
  const std::wstring path = text::utf8_to_wide(device_interface_paths(GUID_DEVINTERFACE_TVLX_IDD).at(0));
  EXPECT_EQ(lib().select_disconnect(L"/no/such/prefix"), 0);
  EXPECT_EQ(indirect_monitors().size(), 1u);
  EXPECT_EQ(lib().select_disconnect(path.substr(0, path.size() - 3).c_str()), 0);
  EXPECT_TRUE(indirect_monitors().empty());
}

TEST_F(DisplayDevice, PowerCycleRemovesTheMonitor) {
  ASSERT_EQ(lib().connect(1), 0);
  ASSERT_TRUE(host_control_query(host_.root(), HOST_CONTROL_POWER_CYCLE, instance_));
  EXPECT_TRUE(indirect_monitors().empty());
  char state = 1;
  EXPECT_EQ(lib().get_connect_state(1, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(lib().connect(1), 0);
  EXPECT_EQ(indirect_monitors().size(), 1u);
}

TEST_F(DisplayDevice, EdidOfTheVirtualMonitorDecodes) {
  ASSERT_EQ(lib().connect(1), 0);
  const auto monitors = indirect_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  const auto& edid = monitors[0].edid;
  ASSERT_EQ(edid.size(), 128u);
  EXPECT_EQ(edid[8], 0x79);
  EXPECT_EQ(edid[9], 0xFE);

  TempFolder folder;
  const std::string file = folder.path() + "/edid.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), edid.size());
  ProcessOptions options;
  if (kEdidDecode[0] == 0) GTEST_SKIP() << "edid-decode is not installed";
  options.executable = kEdidDecode;
  options.args = {"--check", file};
  options.timeout = 20s;
  const auto result = run_process(options);
  ASSERT_TRUE(result.started);
  EXPECT_NE(result.out.find("EDID Structure Version & Revision: 1.3"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Model: 3\n"), std::string::npos);
  EXPECT_NE(result.out.find("Checksum: 0xcb\n"), std::string::npos);  // no "(should be ...)"
  EXPECT_NE(result.out.find("DTD 1:   800x600"), std::string::npos);

  // Every failure it reports follows from the fixed bytes: the manufacturer
  // code 0x79FE, year byte 0xA6, feature byte 0x0A and the dummy descriptors.
  const std::set<std::string> implied = {
      "Vendor & Product Identification: Manufacturer name field contains garbage.",
      "Vendor & Product Identification: The year 2156 is more than one year in the future.",
      "Basic Display Parameters & Features: The chromaticities match sRGB, but sRGB is not signaled.",
      "Missing Display Product Name.",
      "Missing Display Range Limits Descriptor.",
  };
  std::set<std::string> failures;
  const auto section = result.out.find("Failures:");
  ASSERT_NE(section, std::string::npos);
  std::istringstream lines(result.out.substr(section));
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.rfind("Failures:", 0) == 0 || line.find("Block 0") != std::string::npos ||
        line.rfind("EDID conformity", 0) == 0)
      continue;
    failures.insert(line.substr(start));
  }
  EXPECT_EQ(failures, implied);
}

TEST(DisplayWithoutHost, NotAvailableAndNothingHangs) {
  lib();
  TempFolder nowhere;
  setenv("TVLX_HOST_ROOT", nowhere.path().c_str(), 1);
  TVLX_IDD_RESOLUTION_LIST list = kDefaults;
  char state = 0;
  EXPECT_EQ(lib().driver_available(), 0);
  EXPECT_EQ(lib().device_available(1), 0);
  EXPECT_EQ(lib().connect(1), -1);
  EXPECT_EQ(lib().disconnect(1), -1);
  EXPECT_EQ(lib().select_disconnect(L""), -1);
  EXPECT_EQ(lib().get_connect_state(1, &state), -1);
  EXPECT_EQ(lib().get_resolution_list(1, &list), -1);
  EXPECT_EQ(lib().set_resolution_list(1, &list), -1);
  EXPECT_EQ(lib().start_capture(1, 0, 0, 0), -1);
  EXPECT_TRUE(display_log_contains(L"interface not found or no more available device"));
  // Without a host there are no displays to change.
  EXPECT_FALSE(enum_display_settings("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS));
  EXPECT_EQ(change_display_settings_ex("\\\\.\\DISPLAY1", asked_mode(1920, 1080), kChangeFlags), DISP_CHANGE_FAILED);
}

// A host that died leaves its socket behind: the interface is listed but no
// longer opens, so the library retries five times (the test clock makes the
// one-second pauses instant) and reports the driver unavailable.
TEST(DisplayWithoutHost, DeadHostIsRetriedFiveTimes) {
  lib();
  PrivateHost host;
  host.install("Tavolinex_vdispidd", TVLX_DISPLAY_DRIVER, kDisplayHardwareId, kDisplayDescription);
  ASSERT_TRUE(host.start());
  ASSERT_EQ(device_interface_paths(GUID_DEVINTERFACE_TVLX_IDD).size(), 1u);
  host.kill_now();
  const int before = display_log_count(L"device open error, retry_count: ");
  EXPECT_EQ(lib().driver_available(), 0);
  EXPECT_EQ(lib().connect(1), -1);
  EXPECT_TRUE(display_log_contains(L"device open error, retry_count: 5, lastError: 0x00000002"));
  for (int i = 0; i < 300 && display_log_count(L"device open error, retry_count: ") < before + 10; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(display_log_count(L"device open error, retry_count: "), before + 10);
  EXPECT_EQ(lib().open_device(L"/no/such/interface"), nullptr);
}

TEST(DisplayLibraryExports, ExactlyTheThirteenNames) {
  ProcessOptions options;
  options.executable = "/usr/bin/nm";
  options.args = {"-D", "--defined-only", TVLX_DISPLAY_LIBRARY};
  const auto result = run_process(options);
  ASSERT_EQ(result.exit_code, 0);
  std::set<std::string> names;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(line.rfind(' ') + 1));
  const std::set<std::string> expected = {
      "idd_driver_available", "idd_device_available",   "idd_open_device",         "idd_close_device",
      "idd_connect",          "idd_disconnect",         "idd_select_disconnect",   "idd_get_connect_state",
      "idd_get_resolution_list", "idd_set_resolution_list", "idd_start_capture",   "idd_stop_capture",
      "idd_get_display_buffer"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tvlx::test
