// What the capture library's tests share: the requests, their responses
// freed as the agent frees them, and an independent grab of the X root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/messages/agent_messages.h"

namespace tvlx::test {

inline constexpr char16_t kDisplay1[] = u"\\\\.\\DISPLAY1";

template <typename T>
struct Freed {
  void operator()(T* block) const { tvlx_message_free(reinterpret_cast<__TVLX_MESSAGE_HEADER*>(block)); }
};
template <typename T>
using Response = std::unique_ptr<T, Freed<T>>;

TVLX_START_CAPTURE_REQUEST start_request(const char16_t* name, uint32_t width, uint32_t height);
TVLX_DISPLAY_BUFFER_REQUEST buffer_request(uint8_t* buffer, uint32_t width, uint32_t height, uint16_t orientation);
TVLX_STOP_CAPTURE_REQUEST stop_request();

// The root as xwd grabs it, turned by ImageMagick, as B, G, R, A bytes.
std::vector<uint8_t> independent_grab(const std::string& folder, const std::vector<std::string>& convert_ops);

// Over the colour bytes only (alpha is left out).
double psnr(const uint8_t* a, const uint8_t* b, size_t bytes);

// Runs the program's tests with one platform host, which lists the X
// display's monitors, for all of them.
int run_tests_with_host(int argc, char** argv);

}  // namespace tvlx::test
