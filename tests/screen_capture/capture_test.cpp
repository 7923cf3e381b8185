// The capture library against a private X server: frames compared with an
// independent grab (xwd, converted by ImageMagick).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <vector>

#include "common/messages/agent_messages.h"
#include "platform/process/process.h"
#include "screen_capture/screen_capture.h"
#include "tests/devices/host_fixture.h"
#include "tests/screen_capture/capture_support.h"
#include "tests/screen_capture/x_paint.h"
#include "tests/support/xvfb_server.h"

namespace tvlx::test {
namespace {

uint32_t u32_at(const std::vector<uint8_t>& buffer, size_t offset) {
  uint32_t v;
  std::memcpy(&v, buffer.data() + offset, 4);
  return v;
}

class CaptureTest : public ::testing::Test {
 protected:
  void start_x(uint32_t width, uint32_t height, bool shared_memory = true) {
    ASSERT_TRUE(xvfb_.start(std::to_string(width) + "x" + std::to_string(height), shared_memory));
    width_ = width;
    height_ = height;
    ASSERT_TRUE(paint_root(width, height, 0));
  }
  void TearDown() override {
    Clear();
    EXPECT_EQ(xvfb_.stop(), 0) << "Xvfb did not end cleanly";
  }
  Response<TVLX_CAPTURE_RESPONSE> start(const char16_t* name, uint32_t w, uint32_t h) {
    const auto request = start_request(name, w, h);
    return Response<TVLX_CAPTURE_RESPONSE>(StartCapture(&request));
  }
  Response<TVLX_DISPLAY_BUFFER_RESPONSE> frame(uint8_t* buffer, uint32_t w, uint32_t h, uint16_t orientation) {
    const auto request = buffer_request(buffer, w, h, orientation);
    return Response<TVLX_DISPLAY_BUFFER_RESPONSE>(GetDisplayBuffer(&request));
  }

  XvfbServer xvfb_;
  TempFolder folder_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(TVLX_CAPTURE_BUFFER_SIZE, 0xCD);
};

TEST_F(CaptureTest, FullSizeFrameEqualsTheIndependentGrabByteForByte) {
  start_x(640, 480);
  auto started = start(kDisplay1, 640, 480);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->message_reserved, 0u);
  EXPECT_EQ(started->message_id, TVLX_MESSAGE_ID_AGENT_START_CAPTURE);
  EXPECT_EQ(started->message_type, TVLX_MESSAGE_TYPE_RESPONSE);
  EXPECT_EQ(started->message_seqnum, 41u);
  EXPECT_EQ(started->message_length, 0u);

  auto response = frame(buffer_.data(), 640, 480, 0);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header.message_reserved, 0u);
  EXPECT_EQ(response->header.message_seqnum, 42u);
  EXPECT_EQ(response->header.message_length, 36u);
  EXPECT_EQ(response->frame_info.right, 640u);
  EXPECT_EQ(response->frame_info.bottom, 480u);
  EXPECT_EQ(buffer_[1243], 0);
  EXPECT_EQ(buffer_[1244], 0);
  EXPECT_EQ(u32_at(buffer_, 1245), 4u * 640 * 480);
  EXPECT_EQ(u32_at(buffer_, 1249), 0u);
  EXPECT_EQ(u32_at(buffer_, 1253), 0u);
  const auto expected = independent_grab(folder_.path(), {});
  ASSERT_EQ(expected.size(), 4u * 640 * 480);
  EXPECT_EQ(std::memcmp(buffer_.data() + 1257, expected.data(), expected.size()), 0);
  EXPECT_EQ(buffer_[1257 + expected.size()], 0xCD) << "written past the picture";

  // Nothing changed: result 0, a zero rectangle, the buffer untouched.
  std::fill(buffer_.begin(), buffer_.begin() + 1257 + 16, 0xAB);
  auto unchanged = frame(buffer_.data(), 640, 480, 0);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->header.message_reserved, 0u);
  EXPECT_EQ(unchanged->frame_info.right, 0u);
  EXPECT_EQ(unchanged->frame_info.bottom, 0u);
  EXPECT_EQ(buffer_[1245], 0xAB);
  EXPECT_EQ(buffer_[1257], 0xAB);

  // A change of the screen is the next new frame.
  paint_root(640, 480, 90);
  auto changed = frame(buffer_.data(), 640, 480, 0);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->frame_info.right, 640u);
  const auto repainted = independent_grab(folder_.path(), {});
  EXPECT_EQ(std::memcmp(buffer_.data() + 1257, repainted.data(), repainted.size()), 0);
}

TEST_F(CaptureTest, TurnedMonitorsComeOutTurnedBack) {
  start_x(640, 480);
  struct Case {
    uint16_t orientation;
    uint32_t client_width, client_height;
    const char* rotate;  // ImageMagick turns clockwise
    uint32_t right, bottom;
  };
  const Case cases[] = {
      {1, 480, 640, "270", 480, 640},
      {2, 640, 480, "180", 640, 480},
      {3, 480, 640, "90", 480, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    paint_root(640, 480, c.orientation * 40);  // a new frame for each case
    auto started = start(kDisplay1, c.client_width, c.client_height);
    ASSERT_EQ(started->message_reserved, 0u);
    auto response = frame(buffer_.data(), c.client_width, c.client_height, c.orientation);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header.message_reserved, 0u);
    EXPECT_EQ(response->frame_info.right, c.right);
    EXPECT_EQ(response->frame_info.bottom, c.bottom);
    const auto expected = independent_grab(folder_.path(), {"-rotate", c.rotate});
    ASSERT_EQ(expected.size(), 4u * 640 * 480);
    EXPECT_EQ(std::memcmp(buffer_.data() + 1257, expected.data(), expected.size()), 0);
  }
}

TEST_F(CaptureTest, ScaledFrameMatchesTheIndependentResize) {
  start_x(640, 480);
  auto started = start(kDisplay1, 400, 300);
  ASSERT_EQ(started->message_reserved, 0u);
  auto response = frame(buffer_.data(), 400, 300, 0);
  ASSERT_EQ(response->header.message_reserved, 0u);
  // The rectangle is the captured monitor's, not the picture's.
  EXPECT_EQ(response->frame_info.right, 640u);
  EXPECT_EQ(u32_at(buffer_, 1245), 4u * 400 * 300);
  const auto expected = independent_grab(folder_.path(), {"-resize", "400x300!"});
  ASSERT_EQ(expected.size(), 4u * 400 * 300);
  EXPECT_GE(psnr(buffer_.data() + 1257, expected.data(), expected.size()), 30.0);
}

TEST_F(CaptureTest, OddMonitorSizeReportsEvenRectangle) {
  start_x(1365, 767);
  start(kDisplay1, 1366, 768);
  auto plain = frame(buffer_.data(), 1366, 768, 0);
  EXPECT_EQ(plain->frame_info.right, 1366u);
  EXPECT_EQ(plain->frame_info.bottom, 768u);
  paint_root(1365, 767, 7);
  auto turned = frame(buffer_.data(), 768, 1366, 1);
  EXPECT_EQ(turned->frame_info.right, 768u);
  EXPECT_EQ(turned->frame_info.bottom, 1366u);
}

TEST_F(CaptureTest, RefusalsAndMissingSessions) {
  start_x(320, 240);
  // No manager: null answers.
  const auto stop = stop_request();
  EXPECT_EQ(StopCapture(&stop), nullptr);
  EXPECT_FALSE(frame(buffer_.data(), 320, 240, 0));

  // An unknown monitor: 9, and the frames after it 106.
  auto unknown = start(u"\\\\.\\DISPLAY9", 320, 240);
  EXPECT_EQ(unknown->message_reserved, 9u);
  EXPECT_EQ(frame(buffer_.data(), 320, 240, 0)->header.message_reserved, 106u);
  // A name that differs only in letter case is another name.
  EXPECT_EQ(start(u"\\\\.\\display1", 320, 240)->message_reserved, 9u);

  ASSERT_EQ(start(kDisplay1, 320, 240)->message_reserved, 0u);
  EXPECT_EQ(frame(nullptr, 320, 240, 0)->header.message_reserved, 4u);
  // A picture larger than the frame buffer is refused, nothing written.
  auto huge = frame(buffer_.data(), 8192, 8192, 0);
  EXPECT_EQ(huge->header.message_reserved, 1u);
  EXPECT_EQ(buffer_[1257], 0xCD);

  Response<TVLX_CAPTURE_RESPONSE> first(StopCapture(&stop));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message_reserved, 0u);
  EXPECT_EQ(first->message_id, TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE);
  EXPECT_EQ(first->message_seqnum, 43u);
  EXPECT_EQ(StopCapture(&stop), nullptr);
  EXPECT_TRUE(IsSupported());
}

// Resident bytes of this process, as the kernel counts them.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// Without MIT-SHM every grab is a fresh XGetImage picture: a session (a
// stop and a start, or a display change) must give its last one back.
TEST_F(CaptureTest, SessionsWithoutSharedMemoryKeepResidentMemoryFlat) {
  constexpr uint32_t kWidth = 1280;
  constexpr uint32_t kHeight = 1024;
  start_x(kWidth, kHeight, /*shared_memory=*/false);
  const auto session = [&](int n) {
    paint_root(kWidth, kHeight, n);  // a new picture for the session's first frame
    auto started = start(kDisplay1, kWidth, kHeight);
    ASSERT_EQ(started->message_reserved, 0u);
    auto response = frame(buffer_.data(), kWidth, kHeight, 0);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->header.message_reserved, 0u);
    ASSERT_EQ(response->frame_info.right, kWidth);
    const auto stop = stop_request();
    ASSERT_TRUE(Response<TVLX_CAPTURE_RESPONSE>(StopCapture(&stop)));
  };
  // The first sessions settle the allocator's own pools.
  for (int n = 0; n < 4; ++n) ASSERT_NO_FATAL_FAILURE(session(n));
  const size_t before = resident_bytes();
  constexpr int kSessions = 24;
  for (int n = 0; n < kSessions; ++n) ASSERT_NO_FATAL_FAILURE(session(10 + n));
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed blocks back, so resident memory says
  // nothing here; its leak check at exit sees a picture left behind.
  (void)before;
  return;
#endif
  const size_t grown = resident_bytes() > before ? resident_bytes() - before : 0;
  // One picture left behind per session would be kSessions x 5 MiB.
  const size_t picture = size_t{kWidth} * kHeight * 4;
  EXPECT_LT(grown, picture * kSessions / 6) << "grew by " << grown << " bytes over " << kSessions << " sessions";
}

}  // namespace

}  // namespace tvlx::test

int main(int argc, char** argv) { return tvlx::test::run_tests_with_host(argc, argv); }
