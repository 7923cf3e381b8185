// The text adb prints for "devices" and "forward --list", read line by
// line into what the core acts on. Pure: text in, verdicts out; nothing here
// runs adb. Output beyond TVLX_ADB_MAX_OUTPUT is not read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t TVLX_ADB_MAX_OUTPUT = 64 * 1024;
constexpr size_t TVLX_ADB_MAX_SERIAL = 255;

// What became of one line of "devices".
enum class TvlxAdbLine {
  empty,          // "ignore empty line"
  ignored,        // not two tab-separated fields (headers, adb's own notices)
  not_a_device,   // a state other than "device", or an emulator
  bad_serial,     // a serial that may not reach a command line
  device,         // an attached device ready for commands
};

struct TvlxAdbDeviceLine {
  std::string text;  // the line without its line ending
  TvlxAdbLine verdict;
};

struct TvlxAdbDevices {
  std::vector<TvlxAdbDeviceLine> lines;
  std::vector<std::string> serials;  // of the lines judged `device`, each once
};

// Whether a serial may reach an argument: 1 to 255 of [A-Za-z0-9._:-].
bool tvlx_adb_serial_valid(std::string_view serial);
// Whether a number is a TCP port a forward may name: 1..65535.
bool tvlx_adb_port_valid(long long port);

// The lines of `output` without their LF or CRLF endings.
std::vector<std::string_view> tvlx_adb_split_lines(std::string_view output);

TvlxAdbDevices tvlx_adb_parse_devices(std::string_view output);

// The local ports that "forward --list" shows forwarded from `serial` to
// `device_port` (lines "SERIAL tcp:LOCAL tcp:DEVICE").
std::vector<int> tvlx_adb_parse_forward_list(std::string_view output, std::string_view serial, int device_port);

// "tcp:N" with N a valid port: N, else -1.
int tvlx_adb_parse_tcp_port(std::string_view field);
