// The capture library on a machine without an X server: the platform host
// lists its configured default monitor, and every question about it answers
// "not supported" instead of bringing the process down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/messages/agent_messages.h"
#include "platform/display/display_configuration.h"
#include "screen_capture/screen_capture.h"
#include "tests/devices/host_fixture.h"

namespace tvlx::test {
namespace {

template <typename T>
void free_response(T* block) {
  tvlx_message_free(reinterpret_cast<__TVLX_MESSAGE_HEADER*>(block));
}

TEST(CaptureWithoutX, DefaultMonitorIsNotSupportedAndNothingCrashes) {
  unsetenv("DISPLAY");
  PrivateHost host;
  ASSERT_TRUE(host.start());
  // The host's own monitor, since no X display answered it.
  std::string name;
  for (const auto& path : platform::display_configuration().paths)
    if (path.output_technology != platform::kOutputTechnologyIndirectWired) name = path.source_device_name;
  ASSERT_FALSE(name.empty());

  // calloc leaves the pages untouched until written.
  const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
      static_cast<uint8_t*>(std::calloc(TVLX_CAPTURE_BUFFER_SIZE, 1)), &std::free);
  // No DISPLAY at all, and one naming a server that is not there.
  for (const char* display : {static_cast<const char*>(nullptr), ":32767"}) {
    SCOPED_TRACE(display ? display : "unset");
    if (display != nullptr) setenv("DISPLAY", display, 1);
    EXPECT_FALSE(IsSupported());

    TVLX_START_CAPTURE_REQUEST start{};
    start.header = {TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_AGENT_START_CAPTURE, TVLX_MESSAGE_TYPE_REQUEST, 5, 522, 0};
    for (size_t i = 0; i < name.size(); ++i) start.display_name[i] = char16_t(name[i]);
    start.width = 640;
    start.height = 480;
    TVLX_CAPTURE_RESPONSE* started = StartCapture(&start);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->message_reserved, TVLX_CAPTURE_RESULT_MONITOR_NOT_FOUND);
    free_response(started);

    TVLX_DISPLAY_BUFFER_REQUEST frame{};
    frame.header = {TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER, TVLX_MESSAGE_TYPE_REQUEST, 6, 531, 0};
    frame.buffer = reinterpret_cast<uintptr_t>(buffer.get());
    frame.width = 640;
    frame.height = 480;
    TVLX_DISPLAY_BUFFER_RESPONSE* answered = GetDisplayBuffer(&frame);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->header.message_reserved, TVLX_CAPTURE_RESULT_NO_SESSION);
    free_response(answered);

    TVLX_STOP_CAPTURE_REQUEST stop{};
    stop.header = {TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE, TVLX_MESSAGE_TYPE_REQUEST, 7, 512, 0};
    TVLX_CAPTURE_RESPONSE* stopped = StopCapture(&stop);
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->message_reserved, 0u);
    free_response(stopped);
  }
  unsetenv("DISPLAY");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace tvlx::test
