// The resolution table's filter, cap, order and index as a table of mode
// lists: what is offered, in which order, and which entry the index
// designates once the entries are sorted.
#include <gtest/gtest.h>

#include "agent/ui/resolution_table.h"
#include "dev_mode.h"

namespace tvlx::test {
namespace {

using agent::ResolutionTable;
using platform::DevMode;

struct Case {
  const char* what;
  DevMode current;
  std::vector<DevMode> modes;
  int index_before;
  std::vector<std::string> offered;  // "WxH" in table order, "*" after the current one
  int index_after;
};

std::vector<std::string> offered(const ResolutionTable& t) {
  std::vector<std::string> out;
  for (const auto& e : t.entries) {
    out.push_back(std::to_string(e.mode.pels_width) + "x" + std::to_string(e.mode.pels_height) +
                  (e.is_current ? "*" : ""));
  }
  return out;
}

TEST(ResolutionTable, FilterOrderAndIndex) {
  const std::vector<Case> cases = {
      {"sorted by width then height, the index follows its entry", mode(2560, 1440),
       {mode(1920, 1080), mode(2560, 1440), mode(1920, 1200), mode(1280, 1024)}, 0,
       {"2560x1440*", "1920x1200", "1920x1080", "1280x1024"}, 1},  // last wider than 1299 was 1920x1200
      {"duplicates of a size are offered once", mode(1024, 768),
       {mode(1920, 1080, 60), mode(1920, 1080, 75), mode(1920, 1080, 144), mode(1024, 768)}, 3,
       {"1920x1080", "1024x768*"}, 0},
      {"the current mode is listed even where a size repeats or the rate is low", mode(1920, 1080, 30),
       {mode(1920, 1080, 60), mode(1920, 1080, 30)}, 0, {"1920x1080", "1920x1080*"}, 1},
      {"the current mode is listed once however often the display repeats it", mode(1920, 1080),
       {mode(1920, 1080), mode(1280, 1024), mode(1920, 1080)}, 0, {"1920x1080*", "1280x1024"}, 0},
      {"portrait modes count by their longer and shorter side", mode(1080, 1920),
       {mode(1080, 1920), mode(600, 800), mode(599, 800), mode(800, 599), mode(799, 600), mode(768, 1024)}, 5,
       {"1080x1920*", "768x1024", "600x800"}, 5},  // none wider than 1299: the index stays
      {"rates below 60 Hz and fixed-output modes are not offered", mode(3840, 2160),
       {mode(3840, 2160), mode(2560, 1440, 59), mode(2560, 1440, 50), mode(1920, 1080, 60, 1), mode(1600, 900, 60)}, 0,
       {"3840x2160*", "1600x900"}, 1},
      {"more than five entries leave the index as it was", mode(1920, 1080),
       {mode(1920, 1080), mode(1680, 1050), mode(1600, 900), mode(1440, 900), mode(1366, 768), mode(1280, 800)}, 4,
       {"1920x1080*", "1680x1050", "1600x900", "1440x900", "1366x768", "1280x800"}, 4},
      {"an index outside the table stays outside", mode(1024, 768), {mode(1024, 768), mode(800, 600)}, 7,
       {"1024x768*", "800x600"}, 7},
  };
  for (const Case& c : cases) {
    ResolutionTable table;
    table.index = c.index_before;
    agent::build_resolution_table("\\\\.\\DISPLAY1", [&](int num) -> std::optional<DevMode> {
      if (num == platform::ENUM_CURRENT_SETTINGS) return c.current;
      if (num < 0 || static_cast<size_t>(num) >= c.modes.size()) return std::nullopt;
      return c.modes[static_cast<size_t>(num)];
    }, table);
    EXPECT_EQ(offered(table), c.offered) << c.what;
    EXPECT_EQ(table.index, c.index_after) << c.what;
    EXPECT_EQ(agent::entry_at(table, table.index) != nullptr,
              table.index >= 0 && static_cast<size_t>(table.index) < c.offered.size()) << c.what;
  }
}

TEST(ResolutionTable, AtMostOneHundredEntriesAndABoundedWalk) {
  // 150 distinct acceptable modes: the first 100 are kept, the current one
  // (the last) does not get in.
  ResolutionTable table;
  agent::build_resolution_table("d", [](int num) -> std::optional<DevMode> {
    if (num == platform::ENUM_CURRENT_SETTINGS) return mode(5000, 5000);
    if (num >= 150) return std::nullopt;
    return num == 149 ? mode(5000, 5000) : mode(800 + num, 600);
  }, table);
  ASSERT_EQ(table.entries.size(), 100u);
  EXPECT_EQ(table.entries.front().mode.pels_width, 899u);
  EXPECT_EQ(table.entries.back().mode.pels_width, 800u);
  for (const auto& e : table.entries) EXPECT_EQ(e.is_current, 0u);

  // A display that never stops answering still ends; a display without a
  // current mode gives an empty table.
  int asked = 0;
  agent::build_resolution_table("d", [&](int) -> std::optional<DevMode> {
    ++asked;
    return mode(1920, 1080);
  }, table);
  EXPECT_EQ(offered(table), std::vector<std::string>{"1920x1080*"});
  EXPECT_LT(asked, 1000000);
  agent::build_resolution_table("d", [](int) -> std::optional<DevMode> { return std::nullopt; }, table);
  EXPECT_TRUE(table.entries.empty());
}

}  // namespace
}  // namespace tvlx::test
