// A USB tablet's first key exchange while the system's random source fails:
// no key is handed out (the exchange is refused and the route closed); once
// the source works again, the next connection gets a fresh key.
#include <gtest/gtest.h>

#include "common/tablet_protocol/tablet_codec.h"
#include "tests/session/failing_random.h"
#include "tests/session/session_fixture.h"

namespace {

using namespace std::chrono_literals;

struct RandomFailing {
  RandomFailing() { tvlx_test_set_random_failing(true); }
  ~RandomFailing() { tvlx_test_set_random_failing(false); }
};

TEST_F(SessionTest, FailedRandomSourceHandsOutNoKey) {
  start_core();
  TabletSim& sim = usb_tablet(7);
  {
    RandomFailing failing;
    daemon_->attach(7);
    // The refused exchange closes the route; it is connected again.
    ASSERT_TRUE(eventually([&] { return sim.control_connections() >= 2; }));
  }
  ASSERT_TRUE(sim.wait_for([](const auto& all) {
    return has_from_pc(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse);
  }, 30s));
  ASSERT_TRUE(sim.wait_for([](const auto& all) { return sent_by_tablet(all, TVLX_MESSAGE_ID_GET_NETWORK_KEY); }, 30s));
  for (const auto& m : from_pc(sim.messages(), TVLX_MESSAGE_ID_GET_NETWORK_KEY, kResponse)) {
    // Nothing was answered on the connection whose exchange found no key.
    EXPECT_GE(m.session, 2);
    EXPECT_EQ(m.header.message_reserved, static_cast<uint32_t>(TVLX_ERROR_NETWORK_KEY_GENERATED));
    EXPECT_NE(tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body.data(), m.body.size()).network_key, 1u);
  }
  ASSERT_TRUE(eventually([&] { return usb_state(TabletScript{}.uuid) == TVLX_CLIENT_STATE_CONNECTED; }));
  core_->cleanup(kAllFlags);
  started_ = false;
  EXPECT_NE(tvlx::test::find_log_line(log_lines(), "network key not generated (random source failed)"), -1);
}

}  // namespace
