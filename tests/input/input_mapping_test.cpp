// Tablet positions mapped onto the shown display, as a table. Expected
// values come from an independent single-precision model of the mapping
// (Python with every step rounded to a 32-bit float).
#include <gtest/gtest.h>

#include "server_core/devices/input_mapping.h"

namespace {

// A picture of aw x ah on a single target of W x H. The other fields stay zero, so the target is
// not marked virtual.
TVLX_DISPLAY_INFO display(uint32_t aw, uint32_t ah, uint32_t W, uint32_t H) {
  TVLX_DISPLAY_INFO d{};
  d.aw = aw;
  d.ah = ah;
  d.target_info_count = 1;
  d.targets[0].prefered_width = W;
  d.targets[0].preferred_height = H;
  return d;
}

struct Case {
  const char* what;
  TVLX_DISPLAY_INFO display;
  uint16_t scaling;
  int8_t topology;
  InputPosition in;
  InputPosition out;
};

TEST(InputMappingTest, PositionsByScalingMode) {
  const auto wide = display(1024, 768, 1920, 1080);  // 4:3 picture on a 16:9 display
  const auto tall = display(1024, 768, 1080, 1920);
  const auto same = display(1920, 1080, 1920, 1080);
  const auto large = display(2732, 2048, 1920, 1080);
  TVLX_DISPLAY_INFO cloned_virtual = wide;  // a virtual display shown on two targets
  cloned_virtual.virtual_display = 1;
  cloned_virtual.target_info_count = 2;
  // The copy has to come before the next line changes target 0, so that target 1 keeps 1920x1080.
  // If the 640 wide target were used by mistake, the picture would fill its width and x would stay
  // 0 instead of moving to 4096.
  cloned_virtual.targets[1] = cloned_virtual.targets[0];
  cloned_virtual.targets[0].prefered_width = 640;  // not virtual: its size is not used
  cloned_virtual.targets[1].is_virtual = 1;

  // Tall fit, traced: 1024x768 scales to 1080x810 on a display 1920 high, leaving 555 above, and
  // 555 / 1920 of 32768 is 9472. The larger picture at one to one has an offset of (1920 - 2732) /
  // 2 = -406 pixels, so its edges land outside the range and are clamped to 0 and 32767. Position
  // (0, 0) is left alone even where (0, 100) moves.
  const Case cases[] = {
      {"full passes", wide, 0, 4, {1234, 5678}, {1234, 5678}},
      {"full origin", wide, 0, 4, {0, 0}, {0, 0}},
      {"fit left edge", wide, 1, 4, {0, 100}, {4096, 100}},
      {"fit right edge", wide, 1, 4, {32767, 100}, {28671, 100}},
      {"fit centre", wide, 1, 4, {16384, 5}, {16384, 5}},
      {"fit origin stays", wide, 1, 4, {0, 0}, {0, 0}},
      {"fit tall top", tall, 1, 4, {100, 0}, {100, 9472}},
      {"fit tall bottom", tall, 1, 4, {100, 32767}, {100, 23295}},
      {"one to one same size", same, 2, 4, {16383, 20000}, {16383, 20000}},
      {"one to one same size end", same, 2, 4, {32767, 32767}, {32767, 32767}},
      {"one to one same size near origin", same, 2, 4, {1, 1}, {0, 0}},
      {"one to one smaller picture centre", wide, 2, 4, {16384, 16384}, {16383, 16383}},
      {"one to one smaller picture edge", wide, 2, 4, {0, 5}, {7645, 4736}},
      {"one to one origin stays", wide, 2, 4, {0, 0}, {0, 0}},
      {"one to one larger picture clamps low", large, 2, 4, {0, 5}, {0, 0}},
      {"one to one larger picture clamps high", large, 2, 4, {32767, 32767}, {32767, 32767}},
      {"unknown mode", wide, 7, 4, {0, 100}, {0, 100}},
      {"virtual on two targets fits anyway", cloned_virtual, 0, 4, {0, 100}, {4096, 100}},
      {"... but not in clone mode", cloned_virtual, 0, 2, {0, 100}, {0, 100}},
      {"no size to map to", display(0, 768, 1920, 1080), 1, 4, {0, 100}, {0, 100}},
  };
  for (const auto& c : cases) {
    const InputPosition got = update_input_position(c.display, c.scaling, c.topology, c.in);
    EXPECT_EQ(got.x, c.out.x) << c.what;
    EXPECT_EQ(got.y, c.out.y) << c.what;
  }
}

TEST(InputMappingTest, DisplaySizeComesFromTheVirtualTargetWhenThereAreSeveral) {
  auto d = display(1, 1, 1920, 1080);
  EXPECT_EQ(tvlx_input_display_size(d).width, 1920u);
  d.target_info_count = 3;
  // The virtual target comes last, behind an all-zero one, so it has to be found by its flag and
  // not by its place.
  d.targets[2] = {1, 0, 0, 2732, 2048, 0xFE79, 3, 4};
  EXPECT_EQ(tvlx_input_display_size(d).width, 2732u);
  EXPECT_EQ(tvlx_input_display_size(d).height, 2048u);
  // With no virtual target among the three, the size falls back to the first target's.
  d.targets[2].is_virtual = 0;
  EXPECT_EQ(tvlx_input_display_size(d).width, 1920u);
}

// One-to-one with the picture the display's size is the identity.
TEST(InputMappingTest, OneToOneAtTheDisplaysSizeIsTheIdentity) {
  const auto same = display(2560, 1600, 2560, 1600);
  for (uint32_t v = 2; v <= 32767; v += 97) {
    const auto got = update_input_position(same, 2, 4, {uint16_t(v), uint16_t(v)});
    // The subtraction is unsigned, so the result may be v or v - 1 but not more than v: for v = 2,
    // a result of 3 would wrap to 4294967295 and fail.
    EXPECT_LE(v - got.x, 1u) << v;
    EXPECT_LE(v - got.y, 1u) << v;
  }
}

}  // namespace
