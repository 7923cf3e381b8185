// The convert, encode and send stages without X11 or sockets: frames pushed
// in, frame messages recorded by a sink, the stream decoded by ffmpeg.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/process/process.h"
#include "server_core/stream/encoder_probe.h"
#include "server_core/stream/ffmpeg_encoder.h"
#include "server_core/stream/frame_message.h"
#include "server_core/stream/stream_pipeline.h"
#include "tests/stream/stream_test_support.h"
#include "tests/support/test_files.h"

namespace {

using tvlx::test::RecordingSink;
using tvlx::test::psnr_bgra;
const auto run = tvlx::test::run_program;


// A moving picture: gradients with a block that travels.
std::vector<uint8_t> test_frame(uint32_t w, uint32_t h, int n) {
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
      // The block is 40 pixels wide and moves 4 to the right per picture: at width 320, picture 23
      // has it at x 92 to 131. Its left edge wraps at the width, while a block reaching past the
      // right edge is cut there.
      const bool block = x >= uint32_t(n * 4) % w && x < uint32_t(n * 4) % w + 40 && y >= 40 && y < 100;
      p[0] = uint8_t(block ? 30 : x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t(block ? 220 : 255 - x * 255 / w);
      p[3] = 255;
    }
  }
  return bgra;
}

// Copies instead of casting the pointer, because the fields read at offsets 22 and 26 are not
// aligned to four bytes. The value comes out in the byte order of the machine.
uint32_t u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Polls every 5 ms, about 5 seconds with the default rounds. The check after the loop still counts
// a condition that came true during the last sleep.
bool wait_for(const std::function<bool()>& done, int rounds = 1000) {
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}



// The encoders this FFmpeg build lists, as its own program reports them.
uint32_t modes_ffmpeg_lists() {
  const auto listed = run(TVLX_FFMPEG, {"-hide_banner", "-encoders"});
  EXPECT_EQ(listed.exit_code, 0);
  uint32_t modes = 0;
  // The blanks around each name make it match as a whole word, so a listed libx264rgb does not
  // count as libx264.
  const std::pair<uint32_t, const char*> names[] = {
      {1, " mpeg2video "}, {2, " mpeg4 "}, {4, " libopenh264 "}, {8, " libx264 "}};
  for (const auto& [mode, name] : names) {
    if (listed.out.find(name) != std::string::npos) modes |= mode;
  }
  return modes;
}

class PipelineTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of this suite. The tests declared with plain TEST below
  // belong to other suites and go without it.
  static void SetUpTestSuite() { tvlx_ffmpeg_start(); }
};

TEST_F(PipelineTest, ProbeOffersExactlyTheEncodersFfmpegHas) {
  const uint32_t offered = tvlx_server_core_proc_manager_probe_encode_modes();
  EXPECT_EQ(offered, modes_ffmpeg_lists());
  EXPECT_EQ(offered & ~0xFu, 0u);
  // Neither value is one offered mode: 16 lies above the four known bits, and 3 is the bits 1 and
  // 2 together.
  EXPECT_FALSE(tvlx_server_core_proc_manager_check_encode_mode(16));
  EXPECT_FALSE(tvlx_server_core_proc_manager_check_encode_mode(3));
}

// One row per mode: the bit given to open, the kind expected at byte 20 of each message, and the
// names ffprobe uses for the raw stream. Modes 4 and 8 are two H.264 encoders, so they share the
// last three values.
struct ModeCase {
  uint32_t mode;
  uint16_t kind;
  const char* demuxer;
  const char* codec_name;
};

// Every offered mode: the frames come out as messages whose payloads ffprobe
// decodes at the opened size, and whose last picture matches the last frame.
TEST_F(PipelineTest, EveryOfferedModeStreamsDecodableFrames) {
  const uint32_t offered = tvlx_server_core_proc_manager_probe_encode_modes();
  const ModeCase cases[] = {{1, 1, "mpegvideo", "mpeg2video"},
                            {2, 2, "m4v", "mpeg4"},
                            {4, 3, "h264", "h264"},
                            {8, 3, "h264", "h264"}};
  constexpr uint32_t kWidth = 320;
  constexpr uint32_t kHeight = 240;
  constexpr int kFrames = 24;
  int tested = 0;
  for (const auto& c : cases) {
    if ((offered & c.mode) == 0) continue;
    ++tested;
    SCOPED_TRACE(c.codec_name);
    auto sink = std::make_shared<RecordingSink>();
    // Starts just below the top so the numbers wrap within the 24 frames: the first message is
    // 0xFFFFFFF1, the 15th 0xFFFFFFFF and the 16th is 1.
    std::atomic<uint32_t> counter{0xFFFFFFF0u};
    std::vector<std::u16string> alerts;
    auto pipeline = std::make_shared<StreamPipeline>(sink, counter, [&](const char16_t* code) { alerts.push_back(code); });
    ASSERT_EQ(pipeline->open({c.mode, kWidth, kHeight, 30}), 0);
    pipeline->start();
    for (int n = 0; n < kFrames; ++n) {
      const auto frame = test_frame(kWidth, kHeight, n);
      ASSERT_TRUE(pipeline->push(frame.data(), kWidth * 4));
      // Each picture's frame goes out before the next picture comes: no
      // encoder holds one back.
      ASSERT_TRUE(wait_for([&] { return sink->count() >= size_t(n) + 1; })) << "frame " << n;
    }
    const int packets = int(sink->count());
    EXPECT_EQ(packets, kFrames);
    const auto last = test_frame(kWidth, kHeight, packets - 1);
    // Stop comes first so that the join can succeed, and the pipeline is closed only after the
    // join did. The alerts are read after that too, as the callback fills them without a lock.
    pipeline->stop();
    ASSERT_TRUE(pipeline->join());
    pipeline->close();
    EXPECT_TRUE(alerts.empty());

    tvlx::test::TempFolder folder;
    const std::string stream = folder.path() + "/stream.bin";
    std::ofstream out(stream, std::ios::binary);
    uint32_t seq = 0xFFFFFFF0u;
    for (const auto& m : sink->messages()) {
      // The checks below read fixed offsets up to byte 29, so a shorter message has to end the
      // test here.
      ASSERT_GE(m.size(), 30u);
      seq = seq == 0xFFFFFFFFu ? 1 : seq + 1;  // 0 is never used
      EXPECT_EQ(u32(&m[0]), 103u);
      EXPECT_EQ(u16(&m[4]), 102);
      EXPECT_EQ(u16(&m[6]), 3);
      EXPECT_EQ(u32(&m[8]), seq);
      // This length counts everything after the first 20 bytes, the one at offset 26 only the
      // packet. A packet of 8 bytes makes a message of 38, with lengths 18 and 8.
      EXPECT_EQ(u32(&m[12]), m.size() - 20);
      EXPECT_EQ(u32(&m[16]), 0u);
      EXPECT_EQ(u16(&m[20]), c.kind);
      EXPECT_EQ(u32(&m[22]), 1u);
      EXPECT_EQ(u32(&m[26]), m.size() - 30);
      // Only the packets are written, back to back, which gives the raw stream that the named
      // demuxer reads.
      out.write(reinterpret_cast<const char*>(m.data() + 30), std::streamsize(m.size() - 30));
    }
    // Flushes the file before other programs open it.
    out.close();

    // A raw stream carries no frame count, so count_frames makes ffprobe decode it all to fill
    // nb_read_frames. At log level error, any output on stderr means a decoding problem.
    const auto probe = run(TVLX_FFPROBE, {"-v", "error", "-f", c.demuxer, "-count_frames", "-select_streams", "v:0",
                                          "-show_entries", "stream=codec_name,width,height,has_b_frames,nb_read_frames",
                                          "-of", "default=noprint_wrappers=1", stream});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.err, "");
    EXPECT_NE(probe.out.find(std::string("codec_name=") + c.codec_name), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("width=320\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("height=240\n"), std::string::npos) << probe.out;
    // The stream tells the tablet's decoder it may show each picture at once.
    EXPECT_NE(probe.out.find("has_b_frames=0\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("nb_read_frames=" + std::to_string(packets)), std::string::npos) << probe.out;

    // The last decoded picture against the last frame.
    const auto decoded = run(TVLX_FFMPEG, {"-v", "error", "-f", c.demuxer, "-i", stream, "-f", "rawvideo",
                                           "-pix_fmt", "bgra", "-"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    // One BGRA picture is 320 * 240 * 4 = 307200 bytes, so the last of 24 starts at byte 7065600.
    const size_t plane = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(decoded.out.size(), plane * packets);
    EXPECT_GE(psnr_bgra(reinterpret_cast<const uint8_t*>(decoded.out.data()) + plane * (packets - 1), last.data(), plane),
              30.0);
  }
  // Modes that are not offered are skipped, so without this the test would pass having streamed
  // nothing.
  EXPECT_GE(tested, 2);
}

// As many encoder threads as processors this thread may run on, 16 at most.
TEST(EncoderThreadsTest, FollowTheProcessorsAllowed) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  // The allowed processors need not be numbered from 0 without gaps, so the smaller masks below
  // are built from this list.
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) cpus.push_back(cpu);
  EXPECT_EQ(tvlx_encoder_thread_count(), std::min(int(cpus.size()), 16));
  for (size_t allowed : {size_t(1), size_t(2)}) {
    if (cpus.size() < allowed) continue;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &fewer);
    ASSERT_EQ(sched_setaffinity(0, sizeof(fewer), &fewer), 0);
    // An EXPECT, not an ASSERT: a wrong count must still reach the next line, which gives the
    // thread its full mask back for the tests that follow.
    EXPECT_EQ(tvlx_encoder_thread_count(), int(allowed));
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  }
}

// Picture n is one grey, 10 + 10 n, so a decoded picture tells its number.
std::vector<uint8_t> numbered_frame(uint32_t w, uint32_t h, int n) {
  // The level fits a byte up to picture 24, which is 250; picture 25 would wrap to 4.
  std::vector<uint8_t> bgra(size_t(w) * h * 4, uint8_t(10 + 10 * n));
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  return bgra;
}

// The numbers of the pictures in an MPEG-4 stream of numbered frames.
std::vector<int> decoded_numbers(const std::vector<std::vector<uint8_t>>& messages, uint32_t w, uint32_t h) {
  tvlx::test::TempFolder folder;
  const auto decoded = tvlx::test::decode_frames(messages, "m4v", folder.path());
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  std::vector<int> numbers;
  const size_t pixels = size_t(w) * h;
  // The loop takes whole pictures only; an incomplete one at the end is not counted.
  for (size_t at = 0; at + pixels * 4 <= decoded.out.size(); at += pixels * 4) {
    double sum = 0;
    // The cast matters because the output is held as char: where that is signed, levels above 127
    // would add up as negative numbers.
    for (size_t i = 0; i < pixels; ++i) sum += uint8_t(decoded.out[at + i * 4 + 1]);  // green
    // Reverses the grey formula and rounds, so coding loss of less than 5 levels does no harm: a
    // mean of 31.6 gives 2.16, picture 2.
    numbers.push_back(int(std::lround((sum / double(pixels) - 10) / 10)));
  }
  return numbers;
}

TEST_F(PipelineTest, BacklogKeepsTheTwoNewestAndPoolStaysBounded) {
  auto sink = std::make_shared<RecordingSink>();
  std::atomic<uint32_t> counter{0};
  auto pipeline = std::make_shared<StreamPipeline>(sink, counter, nullptr);
  ASSERT_EQ(pipeline->open({2, 64, 48, 30}), 0);
  // No encode thread yet: pictures pile up until the pool refuses.
  int accepted = 0;
  for (int n = 0; n < 40; ++n) {
    // Numbered by the pictures accepted so far, not by the try, so a refused push leaves no gap
    // and the accepted ones are 0 to accepted - 1.
    const auto frame = numbered_frame(64, 48, accepted);
    accepted += pipeline->push(frame.data(), 64 * 4) ? 1 : 0;
  }
  EXPECT_EQ(accepted, int(StreamPipeline::kMaxPictures) + 1);
  pipeline->start();
  // Only the two newest of the backlog are encoded, oldest first.
  ASSERT_TRUE(wait_for([&] { return sink->count() == 2; }));
  EXPECT_EQ(u32(&sink->messages()[0][8]), 1u);  // the first frame message is 1
  // The recycled pictures are taken again.
  const auto next = numbered_frame(64, 48, accepted);
  EXPECT_TRUE(pipeline->push(next.data(), 64 * 4));
  ASSERT_TRUE(wait_for([&] { return sink->count() == 3; }));
  pipeline->stop();
  EXPECT_TRUE(pipeline->join());
  // Counted again after the join, when no late frame can follow: the older pictures of the backlog
  // were never sent.
  EXPECT_EQ(sink->count(), 3u);
  // If 5 pictures were accepted, numbers 0 to 4, this expects 3, 4 and then 5, the one pushed
  // after the start.
  EXPECT_EQ(decoded_numbers(sink->messages(), 64, 48), (std::vector<int>{accepted - 2, accepted - 1, accepted}));
}

TEST(FrameMessageTest, CounterRouteAndBounds) {
  std::atomic<uint32_t> counter{0};
  EXPECT_EQ(tvlx_frame_counter_next(counter), 1u);
  // The wrap goes from 0xFFFFFFFF straight to 1, leaving out 0.
  counter = 0xFFFFFFFEu;
  EXPECT_EQ(tvlx_frame_counter_next(counter), 0xFFFFFFFFu);
  EXPECT_EQ(tvlx_frame_counter_next(counter), 1u);

  struct RouteCase {
    uint16_t usb, wifi;
    FrameRoute route;
  };
  // Only state 5 carries frames, and usb wins when both have it. A higher state such as 6 does not
  // count as ready.
  const RouteCase routes[] = {{5, 5, FrameRoute::usb}, {4, 5, FrameRoute::wifi}, {5, 0, FrameRoute::usb},
                              {6, 4, FrameRoute::none}, {0, 0, FrameRoute::none}};
  for (const auto& r : routes) EXPECT_EQ(tvlx_frame_route(r.usb, r.wifi), r.route) << r.usb << " " << r.wifi;

  uint8_t packet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Exactly 30 header bytes plus the 8 of the packet. One byte less room makes the build return 0
  // instead of a size.
  uint8_t out[38] = {};
  EXPECT_EQ(tvlx_frame_message_build(out, sizeof(out), 7, 2, packet, 8), 38u);
  EXPECT_EQ(tvlx_frame_message_build(out, sizeof(out) - 1, 7, 2, packet, 8), 0u);
}

}  // namespace
