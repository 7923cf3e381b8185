// X servers that refuse the capture something: the shared-memory attach, a
// grab of a screen that shrank, or the whole connection. Each must end in
// an answer, never in Xlib's default handler ending this process, and the
// errors of this program's other connections must still reach its handler.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/messages/agent_messages.h"
#include "screen_capture/screen_capture.h"
#include "tests/devices/host_fixture.h"
#include "tests/screen_capture/capture_support.h"
#include "tests/screen_capture/x_paint.h"
#include "tests/support/xvfb_server.h"

namespace tvlx::test {
namespace {

Response<TVLX_CAPTURE_RESPONSE> start(uint32_t width, uint32_t height) {
  const auto request = start_request(kDisplay1, width, height);
  return Response<TVLX_CAPTURE_RESPONSE>(StartCapture(&request));
}

Response<TVLX_DISPLAY_BUFFER_RESPONSE> frame(uint8_t* buffer, uint32_t width, uint32_t height) {
  const auto request = buffer_request(buffer, width, height, 0);
  return Response<TVLX_DISPLAY_BUFFER_RESPONSE>(GetDisplayBuffer(&request));
}

uint32_t stop() {
  const auto request = stop_request();
  Response<TVLX_CAPTURE_RESPONSE> response(StopCapture(&request));
  return response ? response->message_reserved : 0xFFFFFFFF;
}

// Shrinks the X screen through RandR, as a user lowering the resolution:
// the output is switched off first, since its mode no longer fits.
bool shrink_screen(uint32_t width, uint32_t height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  bool done = resources != nullptr;
  for (int i = 0; done && i < resources->ncrtc; ++i) {
    done = XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                            0) == RRSetConfigSuccess;
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  if (done) XRRSetScreenSize(display, root, int(width), int(height), int(width / 4), int(height / 4));
  XWindowAttributes attributes{};
  done = done && XGetWindowAttributes(display, root, &attributes) && uint32_t(attributes.width) == width &&
         uint32_t(attributes.height) == height;
  XCloseDisplay(display);
  return done;
}

int g_our_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_our_errors;
  return 0;
}

class XErrorsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Clear();
    EXPECT_EQ(xvfb_.stop(), 0) << "Xvfb did not end cleanly";
  }
  XvfbServer xvfb_;
  TempFolder folder_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(TVLX_CAPTURE_BUFFER_SIZE, 0xCD);
};

// First in this program, so that the handler it installs is the one the
// capture finds: the capture's own error (its refused shared-memory attach)
// stays with the capture, an error of another connection goes to it.
TEST_F(XErrorsTest, ErrorsOfOtherConnectionsStillReachTheProgramsHandler) {
  ASSERT_TRUE(xvfb_.start("320x240", /*shared_memory=*/true, /*own_ipc_namespace=*/true));
  ASSERT_TRUE(paint_root(320, 240, 3));
  XSetErrorHandler(count_error);
  ASSERT_EQ(start(320, 240)->message_reserved, 0u);
  ASSERT_EQ(frame(buffer_.data(), 320, 240)->header.message_reserved, 0u);
  Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  XFreePixmap(own, 0x1234567);  // no such pixmap: BadPixmap
  XSync(own, False);
  XCloseDisplay(own);
  EXPECT_EQ(g_our_errors, 1);
  EXPECT_EQ(stop(), 0u);
}

// The server offers MIT-SHM but lives in another IPC namespace, so it cannot
// attach our segment: the capture falls back to XGetImage, same picture.
TEST_F(XErrorsTest, ServerThatCannotAttachTheSegmentIsGrabbedWithoutIt) {
  ASSERT_TRUE(xvfb_.start("640x480", /*shared_memory=*/true, /*own_ipc_namespace=*/true));
  ASSERT_TRUE(paint_root(640, 480, 11));
  EXPECT_TRUE(IsSupported());
  auto started = start(640, 480);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->message_reserved, 0u);
  auto response = frame(buffer_.data(), 640, 480);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->header.message_reserved, 0u);
  EXPECT_EQ(response->frame_info.right, 640u);
  const auto expected = independent_grab(folder_.path(), {});
  ASSERT_EQ(expected.size(), 4u * 640 * 480);
  EXPECT_EQ(std::memcmp(buffer_.data() + 1257, expected.data(), expected.size()), 0);
  EXPECT_EQ(stop(), 0u);
}

// A screen that shrinks while the capture runs: the grab of the old size is
// refused by the server; the next frame is the new screen, scaled to the
// tablet's picture. With and without shared memory.
TEST_F(XErrorsTest, ScreenThatShrinksUnderTheCaptureGivesItsNewPicture) {
  for (const bool shared_memory : {true, false}) {
    SCOPED_TRACE(shared_memory ? "MIT-SHM" : "XGetImage");
    ASSERT_TRUE(xvfb_.start("640x480", shared_memory));
    ASSERT_TRUE(paint_root(640, 480, 20));
    ASSERT_EQ(start(640, 480)->message_reserved, 0u);
    ASSERT_EQ(frame(buffer_.data(), 640, 480)->header.message_reserved, 0u);

    ASSERT_TRUE(shrink_screen(320, 240));
    ASSERT_TRUE(paint_root(320, 240, 60));
    auto response = frame(buffer_.data(), 640, 480);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header.message_reserved, 0u);
    EXPECT_EQ(response->frame_info.right, 320u);
    EXPECT_EQ(response->frame_info.bottom, 240u);
    const auto expected = independent_grab(folder_.path(), {"-resize", "640x480!"});
    ASSERT_EQ(expected.size(), 4u * 640 * 480);
    EXPECT_GE(psnr(buffer_.data() + 1257, expected.data(), expected.size()), 30.0);
    EXPECT_EQ(stop(), 0u);
    Clear();
    ASSERT_EQ(xvfb_.stop(), 0);
  }
}

// The server goes away under a running capture: the frame fails (result 1)
// and the stop still answers; this process goes on.
TEST_F(XErrorsTest, ServerThatGoesAwayFailsTheFrameNotTheProcess) {
  ASSERT_TRUE(xvfb_.start("320x240"));
  ASSERT_TRUE(paint_root(320, 240, 5));
  ASSERT_EQ(start(320, 240)->message_reserved, 0u);
  ASSERT_EQ(frame(buffer_.data(), 320, 240)->header.message_reserved, 0u);
  ASSERT_EQ(xvfb_.stop(), 0);
  auto response = frame(buffer_.data(), 320, 240);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header.message_reserved, 1u);
  EXPECT_EQ(stop(), 0u);
}

}  // namespace

}  // namespace tvlx::test

int main(int argc, char** argv) { return tvlx::test::run_tests_with_host(argc, argv); }
