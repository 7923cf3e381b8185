// The capture thread end to end without sockets: the core asks the agent
// (this program) for frames, which the capture library grabs from a private
// X server; the frame messages are decoded by ffmpeg and compared with an
// independent grab of the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/messages/agent_messages.h"
#include "display_client/vdispiddlib.h"
#include "platform/devices/host_control.h"
#include "platform/display/display_configuration.h"
#include "platform/display/monitor_surface.h"
#include "server_core/stream/encoder_probe.h"
#include "tests/support/product_host.h"
#include "platform/process/process.h"
#include "platform/system/clock.h"
#include "screen_capture/screen_capture.h"
#include "server_core/agent_link/agent_manager.h"
#include "common/text/text.h"
#include "server_core/core/global_context.h"
#include "server_core/core/server_core_api.h"
#include "server_core/connection/worker_threads.h"
#include "server_core/stream/capture_worker.h"
#include "server_core/stream/ffmpeg_encoder.h"
#include "server_core/stream/proc_manager.h"
#include "server_core/stream/tablet_stream.h"
#include "tests/devices/host_fixture.h"
#include "tests/screen_capture/x_paint.h"
#include "tests/support/agent_host.h"
#include "tests/stream/stream_test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

using tvlx::test::RecordingSink;
using tvlx::test::psnr_bgra;
const auto run = tvlx::test::run_program;


// The agent's side: each capture request goes to the capture library, as
// the agent program does; the ids are recorded.
class CaptureAgent {
 public:
  CaptureAgent() {
    tvlx::test::set_capture_responder([this](const __TVLX_MESSAGE_HEADER& request) -> intptr_t {
      {
        std::lock_guard lock(lock_);
        ids_.push_back(request.message_id);
      }
      switch (request.message_id) {
        case TVLX_MESSAGE_ID_AGENT_START_CAPTURE:
          return reinterpret_cast<intptr_t>(StartCapture(reinterpret_cast<const TVLX_START_CAPTURE_REQUEST*>(&request)));
        case TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER:
          return reinterpret_cast<intptr_t>(
              GetDisplayBuffer(reinterpret_cast<const TVLX_DISPLAY_BUFFER_REQUEST*>(&request)));
        case TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE:
          return reinterpret_cast<intptr_t>(StopCapture(reinterpret_cast<const TVLX_STOP_CAPTURE_REQUEST*>(&request)));
      }
      return 0;
    });
  }
  ~CaptureAgent() { tvlx::test::set_capture_responder(nullptr); }
  size_t count(uint16_t id) {
    std::lock_guard lock(lock_);
    return size_t(std::count(ids_.begin(), ids_.end(), id));
  }

 private:
  std::mutex lock_;
  std::vector<uint16_t> ids_;
};



CaptureSettings settings_for(const char16_t* name, uint32_t w, uint32_t h, uint32_t mode) {
  CaptureSettings s;
  s.display_name = name;
  s.display.width = s.display.aw = w;
  s.display.height = s.display.ah = h;
  s.frame_rate = 30;
  s.encode_mode = mode;
  return s;
}

class CaptureThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.start());
    ASSERT_TRUE(xvfb_.start("640x480"));
    ASSERT_TRUE(tvlx::test::paint_root(640, 480, 30));
    ASSERT_EQ(tvlx_server_core_agent_manager_init(), 0);
    tvlx_ffmpeg_start();
    client_->client_id = 7;
  }
  void TearDown() override {
    tvlx_server_core_proc_manager_stop();
    // A capture thread that outlived the stop's bounded join is the core's
    // to join, as its clean-up does.
    tvlx_server_core_worker_drain_all();
    tvlx_server_core_agent_manager_cleanup();
    Clear();
    EXPECT_EQ(xvfb_.stop(), 0);
    EXPECT_EQ(host_.stop(), 0);
  }

  tvlx::test::PrivateHost host_;
  tvlx::test::XvfbServer xvfb_;
  CaptureAgent agent_;
  ClientContextPtr client_ = std::make_shared<__TVLX_CLIENT_CONTEXT>();
};

TEST_F(CaptureThreadTest, StreamsTheScreenAsDecodableFrames) {
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(tvlx_server_core_proc_manager_start_capture_thread(
      client_, settings_for(u"\\\\.\\DISPLAY1", 640, 480, 2), sink, [] { return true; }));
  // The screen stays still: after the first frame the picture is encoded
  // again now and then.
  for (int i = 0; i < 6000 && sink->messages().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tvlx_server_core_proc_manager_stop_capture_thread(client_);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE), 1u);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE), 1u);
  EXPECT_EQ(tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager)->capture_state.load(), 0);
  const auto messages = sink->messages();
  ASSERT_GE(messages.size(), 4u);

  tvlx::test::TempFolder folder;
  const auto decoded = tvlx::test::decode_frames(messages, "m4v", folder.path());
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  const size_t picture = 640u * 480u * 4u;
  ASSERT_EQ(decoded.out.size(), picture * messages.size());

  // The same screen as xwd grabs it.
  const std::string file = folder.path() + "/root.xwd";
  ASSERT_EQ(run("/usr/bin/xwd", {"-root", "-silent", "-out", file}).exit_code, 0);
  const auto grabbed = run(TVLX_IMAGEMAGICK_CONVERT, {"xwd:" + file, "-depth", "8", "bgra:-"});
  ASSERT_EQ(grabbed.exit_code, 0) << grabbed.err;
  ASSERT_EQ(grabbed.out.size(), picture);
  EXPECT_GE(psnr_bgra(reinterpret_cast<const uint8_t*>(decoded.out.data()) + picture * (messages.size() - 1),
                 reinterpret_cast<const uint8_t*>(grabbed.out.data()), picture),
            30.0);
}

TEST_F(CaptureThreadTest, RefusedStartTriesFourTimesAndStreamsNothing) {
  tvlx::platform::set_clock(std::make_shared<tvlx::platform::FastClock>());
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(tvlx_server_core_proc_manager_start_capture_thread(
      client_, settings_for(u"\\\\.\\DISPLAY9", 640, 480, 2), sink, [] { return true; }));
  // Bounded generously: a loaded machine (or ThreadSanitizer) can take seconds for the four tries.
  for (int i = 0; i < 15000 && agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE) < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The thread ended by itself and is no capture any more: the tablet's
  // next start-display is not turned away as "already running".
  bool running = true;
  for (int i = 0; i < 15000 && (running = tvlx_server_core_proc_manager_capture_running(client_)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  tvlx::platform::set_clock(nullptr);
  EXPECT_FALSE(running);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE), 4u);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER), 0u);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE), 0u);
  EXPECT_TRUE(sink->messages().empty());

  // A fresh start on a display that exists streams.
  ASSERT_TRUE(tvlx_server_core_proc_manager_start_capture_thread(
      client_, settings_for(u"\\\\.\\DISPLAY1", 640, 480, 2), sink, [] { return true; }));
  EXPECT_TRUE(tvlx_server_core_proc_manager_capture_running(client_));
  for (int i = 0; i < 6000 && sink->count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tvlx_server_core_proc_manager_stop_capture_thread(client_);
  EXPECT_GE(sink->count(), 1u);
}

TEST_F(CaptureThreadTest, PictureLargerThanTheBufferNeverStarts) {
  auto sink = std::make_shared<RecordingSink>();
  EXPECT_FALSE(tvlx_server_core_proc_manager_start_capture_thread(
      client_, settings_for(u"\\\\.\\DISPLAY1", 8192, 8192, 2), sink, [] { return true; }));
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE), 0u);
}

TEST(CapturePacingTest, PeriodAndReEncodeCadence) {
  EXPECT_EQ(tvlx_capture_period_us(60, 25), 25000u);  // the tablet's 25 ms wins
  EXPECT_EQ(tvlx_capture_period_us(60, 10), 16000u);
  EXPECT_EQ(tvlx_capture_period_us(120, 0), 8000u);
  // A frame time whose microseconds pass 32 bits stays long instead of wrapping short.
  EXPECT_EQ(tvlx_capture_period_us(60, 4294968), UINT32_MAX);
  EXPECT_EQ(tvlx_capture_period_us(60, UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(tvlx_capture_period_us(60, 4294967), 4294967000u);
  struct Case {
    int16_t rate;
    uint32_t count;
    bool encoded;
  };
  const Case cases[] = {{30, 1, true}, {30, 2, false}, {30, 10, false}, {30, 11, true}, {30, 21, true},
                        {60, 21, true}, {60, 11, false}, {2, 1, true}, {2, 2, true}, {0, 3, true}, {30, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(tvlx_capture_encode_unchanged(c.count, c.rate), c.encoded) << c.rate << " " << c.count;
}

// The virtual monitor: the capture library grabs the picture the system
// composed for it (the host's desktop surface); what the tablet would
// decode equals that surface read back by `tail` and turned or resized by
// ImageMagick, for every offered encoder.
class VirtualMonitorCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tvlx::test::start_product_host(host_));
    ASSERT_EQ(tvlx_server_core_agent_manager_init(), 0);
    tvlx_ffmpeg_start();
    client_->client_id = 9;
    TVLX_IDD_RESOLUTION_LIST list{};
    list.count = 1;
    list.entries[0] = {kWidth, kHeight, 1, 120};
    ASSERT_EQ(idd_set_resolution_list(1, &list), 0);
    ASSERT_EQ(idd_connect(1), 0);
    for (int i = 0; i < 3000 && monitor_id_ == 0; ++i) {
      for (const auto& path : tvlx::platform::display_configuration().paths)
        if (path.output_technology == tvlx::platform::kOutputTechnologyIndirectWired) {
          monitor_id_ = path.target_id;
          display_name_ = tvlx::text::utf8_to_utf16(path.source_device_name);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(monitor_id_, 0u);
  }
  void TearDown() override {
    tvlx_server_core_proc_manager_stop();
    // A capture thread that outlived the stop's bounded join is the core's
    // to join, as its clean-up does.
    tvlx_server_core_worker_drain_all();
    tvlx_server_core_agent_manager_cleanup();
    Clear();
    EXPECT_EQ(idd_disconnect(1), 0);
    EXPECT_EQ(host_.stop(), 0);
  }
  uint64_t frames_the_driver_took() {
    for (const auto& m : tvlx::platform::host_monitors())
      if (m.id == monitor_id_) return m.frames;
    return 0;
  }

  static constexpr uint32_t kWidth = 640;
  static constexpr uint32_t kHeight = 480;
  tvlx::test::PrivateHost host_;
  CaptureAgent agent_;
  ClientContextPtr client_ = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  uint32_t monitor_id_ = 0;
  std::u16string display_name_;
};

TEST_F(VirtualMonitorCaptureTest, StreamsTheComposedDesktopForEveryEncoderTurnedAndScaled) {
  // The wallpaper is the first frame the driver takes; each window drawn on
  // the desktop while a capture runs is the next one, and reaches the stream.
  uint32_t paints = 0;
  const auto paint_window = [&] {
    const std::string request = std::to_string(monitor_id_) + " " + std::to_string(40 + 30 * paints) + " 120 160 100 " +
                                (paints % 2 ? "ffd000" : "2080ff");
    ++paints;
    return tvlx::platform::host_control_query(host_.root(), tvlx::platform::HOST_CONTROL_PAINT_MONITOR, request)
        .has_value();
  };
  struct Mode {
    uint32_t mode;
    const char* demuxer;
  };
  const Mode modes[] = {{1, "mpegvideo"}, {2, "m4v"}, {8, "h264"}};
  struct Shape {
    uint16_t rotation;
    uint32_t width, height;  // the tablet's picture
    std::vector<std::string> convert;  // ImageMagick turns clockwise
  };
  const Shape shapes[] = {
      {0, kWidth, kHeight, {}},
      {0, 320, 240, {"-filter", "Triangle", "-resize", "320x240!"}},  // bilinear, as the capture scales
      {1, kHeight, kWidth, {"-rotate", "270"}},
      {3, 360, 480, {"-rotate", "90", "-filter", "Triangle", "-resize", "360x480!"}},
  };
  const uint32_t offered = tvlx_server_core_proc_manager_probe_encode_modes();
  tvlx::test::TempFolder folder;
  for (const auto& mode : modes) {
    if ((offered & mode.mode) == 0) continue;
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::to_string(mode.mode) + " " + std::to_string(shape.rotation) + " " +
                   std::to_string(shape.width) + "x" + std::to_string(shape.height));
      auto settings = settings_for(display_name_.c_str(), kWidth, kHeight, mode.mode);
      settings.display.aw = shape.width;
      settings.display.ah = shape.height;
      settings.display.rotation = int16_t(shape.rotation);
      // A previous thread that outlived its bounded join sends its stop
      // first, so every start is matched by a stop at the end.
      for (int i = 0; i < 6000 && agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE) !=
                                      agent_.count(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto sink = std::make_shared<RecordingSink>();
      ASSERT_TRUE(tvlx_server_core_proc_manager_start_capture_thread(client_, settings, sink, [] { return true; }));
      for (int i = 0; i < 6000 && sink->messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const size_t before_paint = sink->messages().size();
      ASSERT_TRUE(paint_window());
      for (int i = 0; i < 6000 && sink->messages().size() < before_paint + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      tvlx_server_core_proc_manager_stop_capture_thread(client_);
      const auto messages = sink->messages();
      ASSERT_GE(messages.size(), before_paint + 2);

      // The surface as the host wrote it, past its 32-byte header.
      const auto surface =
          run("/usr/bin/tail", {"-c", "+33", tvlx::platform::monitor_surface_path(host_.root(), monitor_id_)});
      ASSERT_EQ(surface.exit_code, 0);
      ASSERT_EQ(surface.out.size(), size_t{kWidth} * kHeight * 4);

      const auto decoded = tvlx::test::decode_frames(messages, mode.demuxer, folder.path());
      ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
      const size_t picture = size_t{shape.width} * shape.height * 4;
      ASSERT_GE(decoded.out.size(), picture);
      ASSERT_EQ(decoded.out.size() % picture, 0u);

      tvlx::platform::ProcessOptions convert;
      convert.executable = TVLX_IMAGEMAGICK_CONVERT;
      convert.stdin_data = surface.out;
      convert.args = {"-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-depth", "8", "bgra:-"};
      convert.args.insert(convert.args.end(), shape.convert.begin(), shape.convert.end());
      convert.args.insert(convert.args.end(), {"-alpha", "opaque", "-depth", "8", "bgra:-"});
      const auto expected = tvlx::platform::run_process(convert);
      ASSERT_EQ(expected.exit_code, 0) << expected.err;
      ASSERT_EQ(expected.out.size(), picture);
      EXPECT_GE(psnr_bgra(reinterpret_cast<const uint8_t*>(decoded.out.data()) + decoded.out.size() - picture,
                          reinterpret_cast<const uint8_t*>(expected.out.data()), picture),
                30.0);
    }
  }
  for (int i = 0; i < 6000 && agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE) !=
                                  agent_.count(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE), agent_.count(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE));
  for (int i = 0; i < 3000 && frames_the_driver_took() < 1 + paints; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(frames_the_driver_took(), 1u + paints);
}

// Two tablets at once, each showing its own monitor through the real
// capture library: one the X screen, the other the virtual monitor. Each
// stream decodes to its own monitor's picture and never the other's; when
// the second tablet stops, the first goes on and follows its screen.
class TwoTabletCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.start("640x480"));  // before the host, which takes its monitor from X
    ASSERT_TRUE(tvlx::test::paint_root(640, 480, 30));
    ASSERT_TRUE(tvlx::test::start_product_host(host_));
    ASSERT_EQ(tvlx_server_core_agent_manager_init(), 0);
    tvlx_ffmpeg_start();
    TVLX_IDD_RESOLUTION_LIST list{};
    list.count = 1;
    list.entries[0] = {640, 480, 1, 120};
    ASSERT_EQ(idd_set_resolution_list(1, &list), 0);
    ASSERT_EQ(idd_connect(1), 0);
    for (int i = 0; i < 3000 && (virtual_id_ == 0 || x_name_.empty()); ++i) {
      for (const auto& path : tvlx::platform::display_configuration().paths) {
        if (path.output_technology == tvlx::platform::kOutputTechnologyIndirectWired) {
          virtual_id_ = path.target_id;
          virtual_name_ = tvlx::text::utf8_to_utf16(path.source_device_name);
        } else {
          x_name_ = tvlx::text::utf8_to_utf16(path.source_device_name);
        }
      }
      if (virtual_id_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(virtual_id_, 0u);
    ASSERT_FALSE(x_name_.empty());
    const std::string window = std::to_string(virtual_id_) + " 100 80 300 200 ffd000";
    ASSERT_TRUE(
        tvlx::platform::host_control_query(host_.root(), tvlx::platform::HOST_CONTROL_PAINT_MONITOR, window).has_value());
    x_client_->client_id = 7;
    virtual_client_->client_id = 9;
  }
  void TearDown() override {
    tvlx_server_core_proc_manager_stop();
    // A capture thread that outlived the stop's bounded join is the core's
    // to join, as its clean-up does.
    tvlx_server_core_worker_drain_all();
    tvlx_server_core_agent_manager_cleanup();
    EXPECT_EQ(idd_disconnect(1), 0);
    EXPECT_EQ(host_.stop(), 0);
    EXPECT_EQ(xvfb_.stop(), 0);
  }

  // The X screen as xwd grabs it, as B, G, R, A.
  std::string x_picture() {
    const std::string file = folder_.path() + "/root.xwd";
    EXPECT_EQ(run("/usr/bin/xwd", {"-root", "-silent", "-out", file}).exit_code, 0);
    const auto grabbed = run(TVLX_IMAGEMAGICK_CONVERT, {"xwd:" + file, "-alpha", "opaque", "-depth", "8", "bgra:-"});
    EXPECT_EQ(grabbed.exit_code, 0) << grabbed.err;
    return grabbed.out;
  }
  // The virtual monitor's surface as the host wrote it, past its header.
  std::string virtual_picture() {
    const auto surface =
        run("/usr/bin/tail", {"-c", "+33", tvlx::platform::monitor_surface_path(host_.root(), virtual_id_)});
    EXPECT_EQ(surface.exit_code, 0);
    return surface.out;
  }
  // Every picture of the stream, decoded by ffmpeg.
  std::vector<std::string> decoded(const std::vector<std::vector<uint8_t>>& messages) {
    const auto result = tvlx::test::decode_frames(messages, "m4v", folder_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> pictures;
    for (size_t at = 0; at + kPicture <= result.out.size(); at += kPicture) pictures.push_back(result.out.substr(at, kPicture));
    EXPECT_EQ(result.out.size() % kPicture, 0u);
    return pictures;
  }
  static double similarity(const std::string& a, const std::string& b) {
    return psnr_bgra(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()), kPicture);
  }

  static constexpr size_t kPicture = 640u * 480u * 4u;
  tvlx::test::XvfbServer xvfb_;
  tvlx::test::PrivateHost host_;
  tvlx::test::TempFolder folder_;
  CaptureAgent agent_;
  ClientContextPtr x_client_ = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  ClientContextPtr virtual_client_ = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  uint32_t virtual_id_ = 0;
  std::u16string virtual_name_;
  std::u16string x_name_;
};

TEST_F(TwoTabletCaptureTest, EachTabletGetsItsOwnMonitorAndOneStoppingLeavesTheOther) {
  const auto wait_for_count = [](RecordingSink& sink, size_t count) {
    for (int i = 0; i < 6000 && sink.count() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sink.count() >= count;
  };
  const std::string x_first = x_picture();
  auto x_sink = std::make_shared<RecordingSink>();
  auto virtual_sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(tvlx_server_core_proc_manager_start_capture_thread(
      x_client_, settings_for(x_name_.c_str(), 640, 480, 2), x_sink, [] { return true; }));
  ASSERT_TRUE(wait_for_count(*x_sink, 2));
  ASSERT_TRUE(tvlx_server_core_proc_manager_start_capture_thread(
      virtual_client_, settings_for(virtual_name_.c_str(), 640, 480, 2), virtual_sink, [] { return true; }));
  // Both stream at once: the first tablet's frames after the second started.
  const size_t x_before_second = x_sink->count();
  ASSERT_TRUE(wait_for_count(*virtual_sink, 3));
  ASSERT_TRUE(wait_for_count(*x_sink, x_before_second + 3));

  tvlx_server_core_proc_manager_stop_capture_thread(virtual_client_);
  // A capture still runs, and the state the agent reads says so.
  EXPECT_EQ(tvlx_server_core_get_capture_state(), 1);
  // The first tablet goes on, and follows its own screen.
  ASSERT_TRUE(tvlx::test::paint_root(640, 480, 150));
  const size_t x_after_stop = x_sink->count();
  ASSERT_TRUE(wait_for_count(*x_sink, x_after_stop + 4));
  tvlx_server_core_proc_manager_stop_capture_thread(x_client_);
  EXPECT_EQ(tvlx_server_core_get_capture_state(), 0);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_START_CAPTURE), 2u);
  EXPECT_EQ(agent_.count(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE), 2u);

  const std::string x_now = x_picture();
  const std::string shown_virtually = virtual_picture();
  ASSERT_EQ(x_now.size(), kPicture);
  ASSERT_EQ(shown_virtually.size(), kPicture);
  ASSERT_LT(similarity(x_now, shown_virtually), 20.0) << "the two monitors must show different pictures";

  const auto x_stream = decoded(x_sink->messages());
  const auto virtual_stream = decoded(virtual_sink->messages());
  ASSERT_EQ(x_stream.size(), x_sink->count());
  ASSERT_EQ(virtual_stream.size(), virtual_sink->count());
  EXPECT_GE(similarity(x_stream.back(), x_now), 30.0);
  EXPECT_GE(similarity(virtual_stream.back(), shown_virtually), 30.0);
  // Never the other tablet's monitor, in any frame.
  for (size_t i = 0; i < x_stream.size(); ++i) EXPECT_LT(similarity(x_stream[i], shown_virtually), 20.0) << "frame " << i;
  for (size_t i = 0; i < virtual_stream.size(); ++i) {
    EXPECT_LT(similarity(virtual_stream[i], x_first), 20.0) << "frame " << i;
    EXPECT_LT(similarity(virtual_stream[i], x_now), 20.0) << "frame " << i;
  }
}

}  // namespace
