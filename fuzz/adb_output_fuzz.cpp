// Reads arbitrary bytes as the output of "devices" and of "forward --list".
// Every serial accepted must be one that may reach a command line, and every
// port one a forward may name; anything else, or a crash or sanitizer
// report, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/adb/adb_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TvlxAdbDevices devices = tvlx_adb_parse_devices(text);
  size_t accepted = 0;
  for (const auto& line : devices.lines) {
    if (line.text.find('\n') != std::string::npos) std::abort();
    if (line.verdict == TvlxAdbLine::device) ++accepted;
  }
  if (devices.serials.size() > accepted) std::abort();
  for (const auto& serial : devices.serials) {
    if (!tvlx_adb_serial_valid(serial)) std::abort();
    for (const int port : tvlx_adb_parse_forward_list(text, serial, 53112))
      if (!tvlx_adb_port_valid(port)) std::abort();
  }
  for (const int port : tvlx_adb_parse_forward_list(text, text.substr(0, text.find(' ')), 53836))
    if (!tvlx_adb_port_valid(port)) std::abort();
  return 0;
}
