// The resolution table of the display a tablet shows: the display's modes
// filtered to those worth offering, largest first, and the index of the
// entry to apply after a settings reset. Pure: the modes come from a
// function, the table goes out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/display_settings.h"

namespace tvlx::agent {

struct ResolutionEntry {
  uint32_t mode_num = 0;
  uint32_t is_current = 0;
  platform::DevMode mode;
};

constexpr size_t kMaxResolutions = 100;

// A display's modes by number (platform::ENUM_CURRENT_SETTINGS for the
// current one); nothing past the last.
using ModeSource = std::function<std::optional<platform::DevMode>(int mode_num)>;

struct ResolutionTable {
  std::vector<ResolutionEntry> entries;
  // The entry applied after a settings reset; it may lie outside the table
  // (an index kept from another display), and then designates nothing.
  int index = 0;
};

// Rebuilds `table` from the display's modes. The index moves to the last
// entry wider than 1299 pixels when five or fewer are offered, and it keeps
// designating the same entry once the entries are sorted.
void build_resolution_table(const std::string& display_name, const ModeSource& modes, ResolutionTable& table);

// The entry at the index, when there is one.
const ResolutionEntry* entry_at(const ResolutionTable& table, int index);

}  // namespace tvlx::agent
