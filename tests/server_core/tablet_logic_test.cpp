// The pure decisions of a tablet session: the keep-alive check, the Wi-Fi
// gate and the resolution fix-ups of a set-virtual-display request.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/tablet_protocol/tablet_records.h"
#include "server_core/connection/client_context.h"
#include "server_core/connection/keep_alive.h"
#include "server_core/connection/tablet_dispatch.h"
#include "server_core/connection/tablet_requests.h"

namespace {

TEST(KeepAliveCheck, SixConsecutiveMismatchesCloseAndAMatchResets) {
  uint32_t misses = 0;
  // Matching numbers: the next keep-alive at the normal period.
  EXPECT_EQ(tvlx_server_core_keep_alive_check(3, 3, misses), TvlxKeepAliveStep::send_next);
  // Five mismatches are retried, the sixth closes.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(tvlx_server_core_keep_alive_check(3 + i, 3, misses), TvlxKeepAliveStep::send_retry) << i;
    EXPECT_EQ(misses, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(tvlx_server_core_keep_alive_check(9, 3, misses), TvlxKeepAliveStep::close_route);
  // A tablet that recovers after three misses starts over.
  misses = 3;
  EXPECT_EQ(tvlx_server_core_keep_alive_check(7, 7, misses), TvlxKeepAliveStep::send_next);
  EXPECT_EQ(misses, 0u);
}

TEST(WifiGate, OnlyConnectPortAndNetworkKeyBeforeTheKeyIsAccepted) {
  struct Case {
    uint16_t state;
    bool key_exchanged;
    uint16_t type;
    uint16_t id;
    bool allowed;
  };
  const Case cases[] = {
      {3, false, 0, 1, true},    // connect-port
      {3, false, 0, 27, true},   // network key
      {3, false, 0, 2, false},   // client info before the key
      {3, false, 2, 9, false},   // connect-complete before the key
      {3, false, 2, 8, false},   // keep-alive echo
      {3, false, 3, 100, false}, // pen data
      {3, true, 2, 9, false},    // flag set but the route not key-exchanged
      {4, false, 2, 9, false},   // route key-exchanged by a former connection only
      {4, true, 2, 9, true},
      {4, true, 0, 2, true},
      {5, true, 3, 100, true},
      {6, true, 0, 20, false},
      {3, false, 2, 27, false},  // the key as a notification is not the request
  };
  for (const auto& c : cases)
    EXPECT_EQ(tvlx_server_core_client_wifi_message_allowed(c.state, c.key_exchanged, c.type, c.id), c.allowed)
        << c.state << " " << c.key_exchanged << " " << c.type << " " << c.id;
}

using Entry = std::array<uint32_t, 3>;  // width, height, preferred

std::vector<Entry> fixed_up(uint32_t count, std::vector<Entry> in) {
  TVLX_VIRTUAL_DISPLAY_INFO info{};
  info.resolution_count = count;
  for (size_t i = 0; i < in.size(); ++i) info.resolutions[i] = {in[i][0], in[i][1], in[i][2]};
  tvlx_server_core_client_sort_virtual_display_resolutions(info);
  std::vector<Entry> out;
  for (uint32_t i = 0; i < 10; ++i) {
    const TVLX_VIRTUAL_DISPLAY_RESOLUTION r = info.resolutions[i];
    if (r.width != 0) out.push_back({r.width, r.height, r.preferred});
  }
  return out;
}

TEST(VirtualDisplayResolutions, SortedLargestFirstWithAUsablePreferredEntry) {
  struct Case {
    const char* what;
    uint32_t count;
    std::vector<Entry> in, out;
  };
  const Case cases[] = {
      {"a large preferred entry keeps its flag", 3,
       {{1366, 1024, 0}, {640, 480, 0}, {2732, 2048, 1}},
       {{2732, 2048, 1}, {1366, 1024, 0}, {640, 480, 0}}},
      {"a small preferred entry moves to the smallest usable one", 3,
       {{640, 480, 1}, {1024, 768, 0}, {800, 600, 0}},
       {{1024, 768, 0}, {800, 600, 1}, {640, 480, 0}}},
      {"no usable entry: the first gets it", 2,
       {{640, 480, 1}, {320, 240, 0}},
       {{640, 480, 1}, {320, 240, 0}}},
      {"every entry usable and a small one preferred: the second", 2,
       {{1024, 768, 0}, {800, 600, 0}, {400, 300, 1}},
       {{1024, 768, 0}, {800, 600, 1}, {400, 300, 0}}},
      {"a count of 200 changes nothing but the order", 200,
       {{640, 480, 0}, {2732, 2048, 1}},
       {{2732, 2048, 1}, {640, 480, 0}}},
      {"no preferred entry", 2, {{800, 600, 0}, {1024, 768, 0}}, {{1024, 768, 0}, {800, 600, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_up(c.count, c.in), c.out) << c.what;
}

}  // namespace
