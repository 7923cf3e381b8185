/*
 * Turns the text adb prints for its device list and its forward list into serials, a verdict for
 * each line, and port numbers. Both parsers cut the text with tvlx_adb_split_lines, then cut each
 * line into fields with split. Those pieces are views into the caller's text, which must outlive
 * them, while the parsers' results hold copies and plain numbers.
 */
#include "common/adb/adb_output.h"

#include <algorithm>

namespace {

// Empty fields are kept and the result has at least one field: "a," cut at the comma gives "a" and
// "", and an empty line gives a single empty field.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

}  // namespace

bool tvlx_adb_serial_valid(std::string_view serial) {
  if (serial.empty() || serial.size() > TVLX_ADB_MAX_SERIAL) return false;
  return std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
  });
}

bool tvlx_adb_port_valid(long long port) { return port >= 1 && port <= 65535; }

std::vector<std::string_view> tvlx_adb_split_lines(std::string_view output) {
  output = output.substr(0, std::min(output.size(), TVLX_ADB_MAX_OUTPUT));
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed, and a last line with
    // no newline would be read forever.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

TvlxAdbDevices tvlx_adb_parse_devices(std::string_view output) {
  TvlxAdbDevices result;
  for (const std::string_view line : tvlx_adb_split_lines(output)) {
    TvlxAdbLine verdict = TvlxAdbLine::device;
    const auto fields = split(line, '\t');
    // Tested before the field count, because an empty line splits into one field and would
    // otherwise be judged ignored.
    if (line.empty()) {
      verdict = TvlxAdbLine::empty;
    } else if (fields.size() != 2) {
      verdict = TvlxAdbLine::ignored;
    } else if (fields[1] != "device" || fields[0].find("emulator-") != std::string_view::npos) {
      // Only "device" takes commands: "unauthorized", "offline" and
      // "no permissions (...)" do not, though the last contains the word.
      verdict = TvlxAdbLine::not_a_device;
    } else if (!tvlx_adb_serial_valid(fields[0])) {
      verdict = TvlxAdbLine::bad_serial;
    }
    // A serial listed twice is handed on once, in order of first appearance, while both of its
    // lines keep their verdict.
    if (verdict == TvlxAdbLine::device &&
        std::find(result.serials.begin(), result.serials.end(), fields[0]) == result.serials.end())
      result.serials.emplace_back(fields[0]);
    result.lines.push_back({std::string(line), verdict});
  }
  return result;
}

int tvlx_adb_parse_tcp_port(std::string_view field) {
  constexpr std::string_view kPrefix = "tcp:";
  if (field.substr(0, kPrefix.size()) != kPrefix) return -1;
  field.remove_prefix(kPrefix.size());
  // Five digits are enough for 65535 and hold the sum to 99999 at most, so it cannot overflow; the
  // range check below then refuses 65536 to 99999.
  if (field.empty() || field.size() > 5) return -1;
  long long port = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return tvlx_adb_port_valid(port) ? static_cast<int>(port) : -1;
}

std::vector<int> tvlx_adb_parse_forward_list(std::string_view output, std::string_view serial, int device_port) {
  std::vector<int> ports;
  for (const std::string_view line : tvlx_adb_split_lines(output)) {
    const auto fields = split(line, ' ');
    if (fields.size() != 3 || fields[0] != serial) continue;
    const int local = tvlx_adb_parse_tcp_port(fields[1]);
    if (local > 0 && tvlx_adb_parse_tcp_port(fields[2]) == device_port) ports.push_back(local);
  }
  return ports;
}
