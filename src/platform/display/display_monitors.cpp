/*
 * Writes the monitor list as tab-separated lines and reads it back. Order matters: a mode line
 * belongs to the monitor line before it, and the reader checks this by id. The reader drops lines
 * it cannot use and keeps the rest, and it limits the number of monitors, modes and EDID bytes it
 * takes in.
 */
#include "platform/display/display_monitors.h"

#include <cstdio>
#include <sstream>

#include "common/text/text_fields.h"

namespace tvlx::platform {
namespace {


// stoul throws when the text does not start with a number; monitors_from_text catches that for
// each line.
uint32_t number(const std::string& text) { return static_cast<uint32_t>(std::stoul(text)); }

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // An odd length or more than 32768 bytes yields an empty EDID, and the monitor itself is kept.
  if (hex.size() % 2 != 0 || hex.size() > 2 * 32768) return bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

std::string monitors_to_text(const std::vector<MonitorInfo>& monitors) {
  std::ostringstream out;
  for (const auto& m : monitors) {
    out << "monitor\t" << m.id << '\t' << m.source << '\t' << m.current.width << '\t'
        << m.current.height << '\t' << m.current.refresh << '\t' << (m.primary ? 1 : 0) << '\t'
        << m.frames << '\t';
    for (uint8_t b : m.edid) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      out << hex;
    }
    out << '\n';
    for (const auto& mode : m.modes)
      out << "mode\t" << m.id << '\t' << mode.width << '\t' << mode.height << '\t' << mode.refresh
          << '\t' << (mode.preferred ? 1 : 0) << '\n';
  }
  return out.str();
}

std::vector<MonitorInfo> monitors_from_text(const std::string& text) {
  std::vector<MonitorInfo> monitors;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && monitors.size() < 64) {
    const auto f = split_fields(line, '\t');
    try {
      if (f.size() == 9 && f[0] == "monitor") {
        MonitorInfo m;
        m.id = number(f[1]);
        m.source = f[2];
        m.current = {number(f[3]), number(f[4]), number(f[5]), false};
        m.primary = f[6] == "1";
        m.frames = std::stoull(f[7]);
        m.edid = from_hex(f[8]);
        // Added only after every field has parsed, so a bad line leaves no half-filled monitor.
        // Its mode lines then fail the id check against the previous monitor instead of joining
        // it.
        monitors.push_back(std::move(m));
      } else if (f.size() == 6 && f[0] == "mode" && !monitors.empty() &&
                 monitors.back().id == number(f[1]) && monitors.back().modes.size() < 256) {
        monitors.back().modes.push_back({number(f[2]), number(f[3]), number(f[4]), f[5] == "1"});
      }
    } catch (const std::exception&) {
      continue;
    }
  }
  return monitors;
}

}  // namespace tvlx::platform
