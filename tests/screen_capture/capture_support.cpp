/*
 * Gives the capture tests their requests, a reference picture to compare frames with, and a shared
 * way to run. The picture comes from separate programs, so it does not depend on the library being
 * tested. The request builders use sequence numbers 41, 42 and 43, which lets a test match a
 * response to its request. The runner starts one host before the tests and stops it after them.
 */
#include "tests/screen_capture/capture_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/process/process.h"
#include "tests/devices/host_fixture.h"
#include "tests/support/machine_adb_guard.h"
#include "tests/support/thread_check.h"

namespace tvlx::test {

// The first program writes the file that the second converts, so their order matters. EXPECT is
// used because ASSERT cannot return from a function with a value; after a failure the result may
// be short, so callers check its size first.
std::vector<uint8_t> independent_grab(const std::string& folder, const std::vector<std::string>& convert_ops) {
  const std::string file = folder + "/root.xwd";
  platform::ProcessOptions xwd;
  xwd.executable = "/usr/bin/xwd";
  xwd.args = {"-root", "-silent", "-out", file};
  const auto grabbed = platform::run_process(xwd);
  EXPECT_EQ(grabbed.exit_code, 0) << grabbed.err;
  platform::ProcessOptions convert;
  convert.executable = TVLX_IMAGEMAGICK_CONVERT;
  convert.args = {"xwd:" + file};
  convert.args.insert(convert.args.end(), convert_ops.begin(), convert_ops.end());
  // The caller's operations come before these output settings. Opaque alpha fixes each fourth byte
  // at 255, and 8-bit BGRA gives four bytes per pixel.
  convert.args.insert(convert.args.end(), {"-alpha", "opaque", "-depth", "8", "bgra:-"});
  const auto converted = platform::run_process(convert);
  EXPECT_EQ(converted.exit_code, 0) << converted.err;
  return {converted.out.begin(), converted.out.end()};
}

double psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i % 4 == 3) continue;  // alpha
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  // Equal pictures would divide by zero below, so 99 stands for a perfect match. A difference of 8
  // in each colour byte gives a mean square of 64 and about 30.1 dB.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

TVLX_START_CAPTURE_REQUEST start_request(const char16_t* name, uint32_t width, uint32_t height) {
  TVLX_START_CAPTURE_REQUEST r{};
  r.header = {TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_AGENT_START_CAPTURE, TVLX_MESSAGE_TYPE_REQUEST, 41, 522, 0};
  // Copies no terminator; the zeroed request supplies it, so the name must be shorter than the
  // field.
  std::char_traits<char16_t>::copy(r.display_name, name, std::char_traits<char16_t>::length(name));
  r.width = width;
  r.height = height;
  r.frame_rate = 60;
  return r;
}

TVLX_DISPLAY_BUFFER_REQUEST buffer_request(uint8_t* buffer, uint32_t width, uint32_t height, uint16_t orientation) {
  TVLX_DISPLAY_BUFFER_REQUEST r{};
  r.header = {TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER, TVLX_MESSAGE_TYPE_REQUEST, 42, 531, 0};
  std::char_traits<char16_t>::copy(r.display_name, kDisplay1, std::char_traits<char16_t>::length(kDisplay1));
  r.buffer = reinterpret_cast<uintptr_t>(buffer);
  r.width = width;
  r.height = height;
  r.orientation = orientation;
  return r;
}

TVLX_STOP_CAPTURE_REQUEST stop_request() {
  TVLX_STOP_CAPTURE_REQUEST r{};
  r.header = {TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE, TVLX_MESSAGE_TYPE_REQUEST, 43, 512, 0};
  return r;
}

namespace {

class HostEnvironment : public ::testing::Environment {
 public:
  // A fatal failure here makes GoogleTest skip the tests.
  void SetUp() override { ASSERT_TRUE(host_.start()); }
  void TearDown() override { EXPECT_EQ(host_.stop(), 0); }

 private:
  PrivateHost host_;
};

}  // namespace

// Threads are noted before the host exists. GoogleTest owns and deletes the environment, and its
// TearDown has stopped the host by the time the threads are checked.
int run_tests_with_host(int argc, char** argv) {
  keep_off_the_machines_adb();
  note_threads_at_start();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new HostEnvironment);
  return check_no_threads_left(RUN_ALL_TESTS());
}

}  // namespace tvlx::test
