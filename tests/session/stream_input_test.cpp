// A connected USB tablet shows a display and draws on it: start-display
// makes the core stream frames on the data connection (the agent's capture
// is played here), and the tablet's pen reaches the pen child of the HID
// bus in the platform host as its report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "tests/session/stream_input_fixture.h"
#include "platform/process/process.h"
#include "server_core/core/server_core_api.h"
#include "tests/support/test_files.h"
#include "tools/tablet_sim/frame_decoder.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kPixelsOffset = 1257;
constexpr int kFramesWanted = 12;

// The agent's side of the capture: start and stop succeed, and every
// display-buffer request gets a new picture (a moving gradient).
class PlayedCapture {
 public:
  PlayedCapture() {
    tvlx::test::set_capture_responder([this](const __TVLX_MESSAGE_HEADER& request) -> intptr_t {
      std::lock_guard lock(lock_);
      if (request.message_id == TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER) {
        const auto& r = reinterpret_cast<const TVLX_DISPLAY_BUFFER_REQUEST&>(request);
        auto* pixels = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.buffer)) + kPixelsOffset;
        for (uint32_t y = 0; y < r.height; ++y)
          for (uint32_t x = 0; x < r.width; ++x) {
            uint8_t* p = pixels + (size_t(y) * r.width + x) * 4;
            p[0] = uint8_t(x + frames_ * 4), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 0xFF;
          }
        ++frames_;
        auto* response = reinterpret_cast<TVLX_DISPLAY_BUFFER_RESPONSE*>(
            tvlx_message_new(sizeof(TVLX_DISPLAY_BUFFER_RESPONSE), request.message_id, TVLX_MESSAGE_TYPE_RESPONSE));
        response->header.message_seqnum = request.message_seqnum;
        response->frame_info.right = r.width;
        response->frame_info.bottom = r.height;
        return reinterpret_cast<intptr_t>(response);
      }
      if (request.message_id == TVLX_MESSAGE_ID_AGENT_START_CAPTURE) {
        const auto& r = reinterpret_cast<const TVLX_START_CAPTURE_REQUEST&>(request);
        started_size_ = {r.width, r.height};
      }
      auto* response = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), request.message_id, TVLX_MESSAGE_TYPE_RESPONSE);
      response->message_seqnum = request.message_seqnum;
      ids_.push_back(request.message_id);
      return reinterpret_cast<intptr_t>(response);
    });
  }
  ~PlayedCapture() { tvlx::test::set_capture_responder(nullptr); }
  std::vector<uint16_t> ids() {
    std::lock_guard lock(lock_);
    return ids_;
  }
  std::pair<uint32_t, uint32_t> started_size() {
    std::lock_guard lock(lock_);
    return started_size_;
  }

 private:
  std::mutex lock_;
  uint32_t frames_ = 0;
  std::vector<uint16_t> ids_;
  std::pair<uint32_t, uint32_t> started_size_{};
};

uint16_t u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::vector<RecordedMessage> frames(const std::vector<RecordedMessage>& all) {
  std::vector<RecordedMessage> out;
  for (const auto& m : all)
    if (m.from_pc && m.header.message_id == TVLX_MESSAGE_ID_FRAME_DATA) out.push_back(m);
  return out;
}

TEST_F(StreamInputTest, StartDisplayStreamsDecodableFramesOnTheDataConnection) {
  PlayedCapture capture;
  TabletSim& sim = connected_tablet();
  const auto name = name_body(kStreamDisplay);
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_START_DISPLAY, kResponse); }, 20s));
  const auto answer = from_pc(sim.messages(), TVLX_MESSAGE_ID_START_DISPLAY, kResponse);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].header.message_reserved, 0u);
  ASSERT_GE(answer[0].body.size(), 4u);
  EXPECT_EQ(answer[0].body.size(), 4u + u32(answer[0].body.data()));

  ASSERT_TRUE(sim.wait_for([](const auto& a) { return frames(a).size() >= size_t(kFramesWanted); }, 30s));
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_STOP_DISPLAY, kRequest, 0, 0, nullptr, 0));
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_STOP_DISPLAY, kResponse); }, 20s));
  // The capture ran at the display's picture size and was stopped.
  EXPECT_EQ(capture.started_size(), std::make_pair(kStreamWidth, kStreamHeight));
  ASSERT_TRUE(eventually([&] {
    const auto ids = capture.ids();
    return std::count(ids.begin(), ids.end(), TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE) == 1;
  }, 20s));

  const auto got = frames(sim.messages());
  tvlx::test::TempFolder folder;
  const std::string stream = folder.path() + "/stream.m4v";
  std::ofstream out(stream, std::ios::binary);
  uint32_t previous = 0;
  for (const auto& m : got) {
    EXPECT_TRUE(m.data_connection);
    EXPECT_EQ(m.header.message_type, TVLX_MESSAGE_TYPE_DATA);
    EXPECT_EQ(m.header.message_ver, 103u);
    EXPECT_NE(m.header.message_seqnum, previous);
    previous = m.header.message_seqnum;
    ASSERT_GE(m.body.size(), 10u);
    EXPECT_EQ(u16(&m.body[0]), 2);  // the default mode, MPEG-4 part 2
    EXPECT_EQ(u32(&m.body[2]), 1u);
    ASSERT_EQ(u32(&m.body[6]), m.body.size() - 10);
    out.write(reinterpret_cast<const char*>(m.body.data() + 10), std::streamsize(m.body.size() - 10));
  }
  out.close();
  tvlx::platform::ProcessOptions options;
  options.executable = TVLX_FFPROBE;
  options.max_output = 1u << 20;
  options.args = {"-v", "error", "-f", "m4v", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", stream};
  const auto probe = tvlx::platform::run_process(options);
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.err, "");
  EXPECT_NE(probe.out.find("codec_name=mpeg4\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("width=320\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("height=240\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("nb_read_frames=" + std::to_string(got.size())), std::string::npos) << probe.out;

  // The simulated tablet's own decoder: every frame, and its last picture as a PNG that ffprobe reads.
  tvlx::sim::FrameDecoder decoder;
  for (const auto& m : got) EXPECT_TRUE(decoder.decode(u16(&m.body[0]), m.body.data() + 10, m.body.size() - 10));
  EXPECT_EQ(decoder.pictures(), got.size());
  const std::string png = folder.path() + "/last.png";
  ASSERT_TRUE(decoder.save_png(png));
  options.args = {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "default=noprint_wrappers=1",
                  png};
  const auto picture = tvlx::platform::run_process(options);
  ASSERT_EQ(picture.exit_code, 0) << picture.err;
  EXPECT_EQ(picture.out, "codec_name=png\nwidth=320\nheight=240\n");
  // Its colours are ffmpeg's: the last picture as ffmpeg decodes it, compared by ImageMagick.
  const std::string reference = folder.path() + "/reference.png";
  options.executable = TVLX_FFMPEG;
  options.args = {"-v", "error", "-f", "m4v", "-i", stream, "-update", "1", "-y", reference};
  ASSERT_EQ(tvlx::platform::run_process(options).exit_code, 0);
  options.executable = TVLX_IMAGEMAGICK_COMPARE;
  options.args = {"-metric", "PSNR", png, reference, "null:"};
  const auto compared = tvlx::platform::run_process(options);
  ASSERT_NE(compared.exit_code, 2) << compared.err;  // 0 same, 1 different, 2 trouble
  EXPECT_GE(compared.err == "inf" ? 99.0 : std::atof(compared.err.c_str()), 35.0) << compared.err;
}

// Display requests wait for display_select_lock (held here as a stop or an
// agent request would hold it) off the I/O thread: the tablet's other
// requests are answered meanwhile, and stop and start keep their order.
TEST_F(StreamInputTest, DisplayRequestsNeverHoldUpTheIoThread) {
  PlayedCapture capture;
  TabletSim& sim = connected_tablet();
  const auto name = name_body(kStreamDisplay);
  const auto count = [](const std::vector<RecordedMessage>& all, uint16_t id) { return from_pc(all, id, kResponse).size(); };
  {
    boost::lock_guard<boost::mutex> busy(context().display_select_lock);
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_STOP_DISPLAY, kRequest, 0, 0, nullptr, 0));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, kRequest, 0, 0, nullptr, 0));
    ASSERT_TRUE(sim.wait_for([&](const auto& a) { return count(a, TVLX_MESSAGE_ID_GET_ENCODE_MODE) == 1; }, 20s));
    EXPECT_EQ(count(sim.messages(), TVLX_MESSAGE_ID_STOP_DISPLAY), 0u);
    EXPECT_EQ(count(sim.messages(), TVLX_MESSAGE_ID_START_DISPLAY), 0u);
  }
  ASSERT_TRUE(sim.wait_for([&](const auto& a) { return count(a, TVLX_MESSAGE_ID_START_DISPLAY) == 1; }, 20s));
  const auto all = sim.messages();
  const auto position = [&](uint16_t id) {
    return std::find_if(all.begin(), all.end(), [&](const RecordedMessage& m) {
      return m.from_pc && m.header.message_id == id && m.header.message_type == kResponse;
    }) - all.begin();
  };
  EXPECT_LT(position(TVLX_MESSAGE_ID_STOP_DISPLAY), position(TVLX_MESSAGE_ID_START_DISPLAY));
  EXPECT_EQ(from_pc(all, TVLX_MESSAGE_ID_START_DISPLAY, kResponse)[0].header.message_reserved, 0u);
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return !frames(a).empty(); }, 30s));
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_STOP_DISPLAY, kRequest, 0, 0, nullptr, 0));
  ASSERT_TRUE(sim.wait_for([&](const auto& a) { return count(a, TVLX_MESSAGE_ID_STOP_DISPLAY) == 2; }, 20s));
}

size_t threads_of_this_process() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator()));
}

// Several tablets at once (run under AddressSanitizer and ThreadSanitizer
// too): each streams, a display change stops every capture and reaches
// each tablet once as message 10, the tablets leave, and the capture and
// encode threads are gone.
class TabletsStreamTest : public StreamInputTest, public ::testing::WithParamInterface<int> {};

TEST_P(TabletsStreamTest, StreamDisplayChangeAndLeave) {
  const int count = GetParam();
  PlayedCapture capture;
  start_core();
  std::vector<std::pair<uint32_t, std::u16string>> tablets;
  std::vector<TabletSim*> sims;
  for (int i = 0; i < count; ++i) {
    TabletScript script;  // one USB tablet per app type is connected at a time
    script.app_type = uint16_t(i + 1);
    script.uuid = u"5A1B2C3D-0000-4000-8000-00000000CD0" + std::u16string(1, char16_t(u'0' + i));
    tablets.emplace_back(20 + i, script.uuid);
    sims.push_back(&usb_tablet(20 + i, script));
    daemon_->attach(20 + i);
  }
  for (const auto& [id, uuid] : tablets)
    ASSERT_TRUE(eventually([&] { return usb_state(uuid) == TVLX_CLIENT_STATE_CONNECTED; }, 30s));
  put_display_list();
  const size_t threads_before = threads_of_this_process();

  const auto name = name_body(kStreamDisplay);
  for (TabletSim* sim : sims)
    sim->send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
  for (TabletSim* sim : sims)
    ASSERT_TRUE(sim->wait_for([](const auto& a) { return frames(a).size() >= 3; }, 30s));

  // The agent reports a display change: the list built from the host's topology differs from the one put there.
  core_->symbol<tvlx_server_core_noti_display_changed_fn>("tvlx_server_core_noti_display_changed")();
  for (TabletSim* sim : sims)
    ASSERT_TRUE(sim->wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_DISPLAY_CHANGED, kNotification); }, 30s));
  ASSERT_TRUE(eventually([&] {
    const auto ids = capture.ids();
    return std::count(ids.begin(), ids.end(), TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE) == count;
  }, 30s));
  for (TabletSim* sim : sims)
    EXPECT_EQ(from_pc(sim->messages(), TVLX_MESSAGE_ID_DISPLAY_CHANGED, kNotification).size(), 1u);

  for (const auto& [id, uuid] : tablets) daemon_->detach(id);
  for (const auto& [id, uuid] : tablets) ASSERT_TRUE(eventually([&] { return !client(uuid); }, 30s));
  EXPECT_TRUE(eventually([&] { return threads_of_this_process() <= threads_before; }, 30s))
      << threads_of_this_process() << " threads, " << threads_before << " before the displays started";
}

INSTANTIATE_TEST_SUITE_P(OneTwoFour, TabletsStreamTest, ::testing::Values(1, 2, 4));

// The pen on the data connection becomes the pen child's report: a move as
// it is, the first and last report of a stroke in range only.
TEST_F(StreamInputTest, PenMessagesReachThePenChildAsItsReport) {
  TabletSim& sim = connected_tablet();
  const struct {
    uint16_t phase;
    uint8_t attr;
    uint16_t x;
    const char* report;  // id, bits, x, y, pressure, x tilt, y tilt, twist
  } cases[] = {
      {2, 0x01, 0x1234, "01" "01" "3412" "4523" "e803" "0a00" "f6ff" "0000"},
      {1, 0x01, 0x1235, "01" "10" "3512" "4523" "e803" "0a00" "f6ff" "0000"},
      {4, 0x03, 0x1236, "01" "10" "3612" "4523" "e803" "0a00" "f6ff" "0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const TVLX_STYLUS_EVENT pen{c.phase, c.attr, c.x, 0x2345, 1000, 10, -10, {}};
    sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_STYLUS_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &pen, sizeof(pen)));
    EXPECT_TRUE(eventually([&] { return last_pen_report() == c.report; }, 20s)) << last_pen_report();
  }
}

// Touch and keyboard on the data connection reach their children: the touch
// count is held to the two contacts, the keyboard record passes unchanged.
TEST_F(StreamInputTest, TouchAndKeyboardMessagesReachTheirChildren) {
  TabletSim& sim = connected_tablet();
  const TVLX_TOUCH_EVENT touch{5, {{2, 0x07, 1, 100, 200}, {2, 0x06, 2, 32767, 0}}};
  sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_TOUCH_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &touch, sizeof(touch)));
  const char* touch_report = "01" "07" "01" "6400" "c800" "06" "02" "ff7f" "0000" "02";
  EXPECT_TRUE(eventually([&] { return last_report(1) == touch_report; }, 20s)) << last_report(1);

  const TVLX_KEYBOARD_EVENT keys{0x22, 0, {0x04, 0x05, 0x06, 0x07, 0x08, 0x0A}, 0};
  sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_KEYBOARD_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &keys, sizeof(keys)));
  EXPECT_TRUE(eventually([&] { return last_report(0) == "220004050607080a"; }, 20s)) << last_report(0);
}

// A flood of the requests that work off the I/O thread (connect-port, start-
// and stop-display, set-virtual-display) leaves the core's thread count
// bounded: a request that arrives while another of its kind is served
// replaces the one waiting, and the newest of each kind is still served.
TEST_F(StreamInputTest, FloodOfDisplayAndPortRequestsKeepsTheThreadCountBounded) {
  PlayedCapture capture;
  TabletSim& sim = connected_tablet();
  ASSERT_TRUE(sim.wait_for([](const auto& a) { return has_from_pc(a, TVLX_MESSAGE_ID_KEEP_ALIVE, kNotification); }, 30s));
  const size_t before = threads_of_this_process();
  std::atomic<bool> flooding{true};
  std::atomic<size_t> most{before};
  std::thread sampler([&] {
    while (flooding) {
      most = std::max<size_t>(most, threads_of_this_process());
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto name = name_body(kStreamDisplay);
  const TVLX_DATA_PORT_INFO port{0, 1, sim.data_port()};
  TVLX_VIRTUAL_DISPLAY_INFO vd;
  std::memset(&vd, 0, sizeof(vd));
  vd.resolution_count = 1;
  vd.resolutions[0] = {640, 480, 1};
  constexpr int kRounds = 150;
  for (int i = 0; i < kRounds; ++i) {
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_CONNECT_PORT, kRequest, 0, 0, &port, sizeof(port)));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kRequest, 0, 0, &vd, sizeof(vd)));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_STOP_DISPLAY, kRequest, 0, 0, nullptr, 0));
  }
  // Answered on the I/O thread after every request above was handed on.
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, kRequest, 0, 0, nullptr, 0));
  const auto answers = [](const std::vector<RecordedMessage>& all, uint16_t id) { return from_pc(all, id, kResponse).size(); };
  const bool handed_on = sim.wait_for([&](const auto& a) { return answers(a, TVLX_MESSAGE_ID_GET_ENCODE_MODE) == 1; }, 60s);
  const ClientContextPtr tablet = client(kStreamUuid);
  ASSERT_TRUE(tablet);
  const bool idle = eventually([&] {
    boost::lock_guard<boost::mutex> guard(tablet->display_request_lock);
    return !tablet->display_requests.running && !tablet->virtual_display_requests.running;
  }, 60s);
  flooding = false;
  sampler.join();
  ASSERT_TRUE(handed_on);
  ASSERT_TRUE(idle);
  // One worker per kind, at most one request of each waiting; the capture's own threads come and go.
  EXPECT_LE(most.load(), before + 24) << before << " threads before the flood";
  // The newest display request, a stop, was served last; waiting ones were replaced.
  const auto all = sim.messages();
  const auto last_display_answer = std::find_if(all.rbegin(), all.rend(), [](const RecordedMessage& m) {
    return m.from_pc && m.header.message_type == kResponse &&
           (m.header.message_id == TVLX_MESSAGE_ID_START_DISPLAY || m.header.message_id == TVLX_MESSAGE_ID_STOP_DISPLAY);
  });
  ASSERT_NE(last_display_answer, all.rend());
  EXPECT_EQ(last_display_answer->header.message_id, TVLX_MESSAGE_ID_STOP_DISPLAY);
  EXPECT_LT(answers(all, TVLX_MESSAGE_ID_START_DISPLAY), size_t(kRounds));
  EXPECT_GE(answers(all, TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY), 1u);
  EXPECT_EQ(sim.control_connections(), 1);  // the route stayed up throughout
}

// Frame timing, set-virtual-display, pen and touch while displays start and
// stop: the display a tablet shows and its frame timing are shared between
// the I/O thread, the display workers and the capture (run under
// ThreadSanitizer, which must find no race).
TEST_F(StreamInputTest, TimingVirtualDisplayAndInputWhileADisplayStarts) {
  PlayedCapture capture;
  TabletSim& sim = connected_tablet();
  const auto name = name_body(kStreamDisplay);
  TVLX_VIRTUAL_DISPLAY_INFO vd;
  std::memset(&vd, 0, sizeof(vd));
  vd.resolution_count = 1;
  vd.resolutions[0] = {kStreamWidth, kStreamHeight, 1};
  const TVLX_CLIENT_FRAME_TIMING timing{{1, 2, 30, 40}};
  const auto answers = [](const std::vector<RecordedMessage>& all, uint16_t id) { return from_pc(all, id, kResponse).size(); };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_START_DISPLAY, kRequest, 0, 0, name.data(), name.size()));
    for (uint16_t i = 0; i < 20; ++i) {
      sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_CLIENT_FRAME_TIMING, TVLX_MESSAGE_TYPE_NOTIFICATION, 0, 0,
                                          &timing, sizeof(timing)));
      if (i % 5 == 0)
        sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, kRequest, 0, 0, &vd, sizeof(vd)));
      const TVLX_STYLUS_EVENT pen{2, 0x01, uint16_t(1000 + i), 0x2345, 1000, 0, 0, {}};
      sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_STYLUS_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &pen, sizeof(pen)));
      const TVLX_TOUCH_EVENT touch{2, {{2, 0x07, 1, uint16_t(100 + i), 200}, {2, 0x06, 2, 300, 400}}};
      sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_TOUCH_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &touch, sizeof(touch)));
    }
    ASSERT_TRUE(sim.wait_for([&](const auto& a) { return answers(a, TVLX_MESSAGE_ID_START_DISPLAY) == 1; }, 30s));
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_STOP_DISPLAY, kRequest, 0, 0, nullptr, 0));
    ASSERT_TRUE(sim.wait_for([&](const auto& a) { return answers(a, TVLX_MESSAGE_ID_STOP_DISPLAY) == 1; }, 30s));
    sim.clear_messages();
  }
  EXPECT_TRUE(eventually([&] { return last_pen_report().size() > 0 && last_report(1).size() > 0; }, 20s));
  EXPECT_EQ(usb_state(kStreamUuid), TVLX_CLIENT_STATE_CONNECTED);
}

}  // namespace
