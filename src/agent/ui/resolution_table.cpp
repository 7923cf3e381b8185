/*
 * Builds a display's list of selectable modes in one walk over its mode numbers, then sorts it.
 * The current mode is read first, because each numbered mode is compared with it before the filter
 * is applied. The table's index is an input as well as a result: it keeps its old value unless the
 * short-list rule picks another, and is then carried through the sort.
 */
#include "agent/ui/resolution_table.h"

#include <algorithm>

#include "common/log/logger.h"
#include "common/text/text.h"

namespace tvlx::agent {
namespace {

// Mode numbers asked at most: a display that answers forever still ends.
constexpr int kMaxModeNumbers = 100000;
constexpr uint32_t kMinLongSide = 800, kMinShortSide = 600, kMinFrequency = 60, kRecommendedWidth = 1299;
constexpr size_t kFewResolutions = 5;

// Modes that differ in anything else, such as colour depth, count as the same.
bool same_mode(const platform::DevMode& a, const platform::DevMode& b) {
  return a.pels_width == b.pels_width && a.pels_height == b.pels_height &&
         a.display_frequency == b.display_frequency && a.display_fixed_output == b.display_fixed_output;
}

// Sides are compared by length, not orientation: 1080 x 1920 passes like 1920 x 1080, while 1024 x
// 576 fails on its short side.
bool worth_offering(const platform::DevMode& m) {
  uint32_t longer = std::max(m.pels_width, m.pels_height), shorter = std::min(m.pels_width, m.pels_height);
  return longer >= kMinLongSide && shorter >= kMinShortSide && m.display_fixed_output == 0 &&
         m.display_frequency >= kMinFrequency;
}

}  // namespace

const ResolutionEntry* entry_at(const ResolutionTable& table, int index) {
  if (index < 0 || static_cast<size_t>(index) >= table.entries.size()) return nullptr;
  return &table.entries[static_cast<size_t>(index)];
}

void build_resolution_table(const std::string& display_name, const ModeSource& modes, ResolutionTable& table) {
  table.entries.clear();
  std::wstring name = text::wide(display_name);
  // Without a current mode the table stays empty and its index unchanged.
  std::optional<platform::DevMode> current = modes(platform::ENUM_CURRENT_SETTINGS);
  if (!current) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"EnumDisplaySettings error, lastError: 0x%08x", 0);
    return;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI,
           L"current resolution, width: %4d, height: %4d, dmDisplayFrequency: %d, dmDisplayFixedOutput: %d",
           current->pels_width, current->pels_height, current->display_frequency, current->display_fixed_output);
  std::vector<std::pair<uint32_t, uint32_t>> offered;  // sizes added by the filter
  bool current_added = false;
  for (int num = 0; num < kMaxModeNumbers; ++num) {
    std::optional<platform::DevMode> m = modes(num);
    if (!m) break;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI,
             L"display_name: %s, mode_num: %2d, width: %4d, height: %4d, dmDisplayFrequency: %d, dmDisplayFixedOutput: %d",
             name.c_str(), num, m->pels_width, m->pels_height, m->display_frequency, m->display_fixed_output);
    // A full table does not end the walk; the remaining modes are still logged.
    if (table.entries.size() >= kMaxResolutions) continue;
    // Tested ahead of the filter, so the current mode is listed even when it is too small or too
    // slow to be offered. Its size is not put in `offered`, so the same size at another frequency
    // can still get its own entry.
    if (same_mode(*m, *current)) {
      // Listed once: a display repeats a mode for each colour depth.
      if (!current_added) table.entries.push_back({static_cast<uint32_t>(num), 1, *m});
      current_added = true;
      continue;
    }
    std::pair<uint32_t, uint32_t> size{m->pels_width, m->pels_height};
    if (!worth_offering(*m) || std::find(offered.begin(), offered.end(), size) != offered.end()) continue;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"resolution is not exist");
    offered.push_back(size);
    table.entries.push_back({static_cast<uint32_t>(num), 0, *m});
  }
  // There is no break, so the last match wins: widths 1024, 1600, 1920 in mode order give index 2.
  // With none wide enough the index stays.
  if (table.entries.size() <= kFewResolutions) {
    for (size_t i = 0; i < table.entries.size(); ++i) {
      if (table.entries[i].mode.pels_width > kRecommendedWidth) table.index = static_cast<int>(i);
    }
  }
  // Sorted by width, then height, largest first; the index follows its entry.
  std::vector<size_t> order(table.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so entries of equal size keep their mode order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const platform::DevMode &x = table.entries[a].mode, &y = table.entries[b].mode;
    if (x.pels_width != y.pels_width) return x.pels_width > y.pels_width;
    return x.pels_height > y.pels_height;
  });
  std::vector<ResolutionEntry> sorted;
  int moved = table.index;
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(table.entries[order[i]]);
    // order[i] is the old position of the entry now at i. For widths 1024, 1600, 1920 the order is
    // 2, 1, 0, so index 2 becomes 0. An index outside the table matches nothing and is kept.
    if (static_cast<int>(order[i]) == table.index) moved = static_cast<int>(i);
  }
  table.entries = std::move(sorted);
  table.index = moved;
}

}  // namespace tvlx::agent
