// Clean-up waits for the messages still on their way to the agent, so the
// agent may unload the library right after it.
#include "common/messages/agent_messages.h"
#include "tests/server_core/core_host_fixture.h"

TEST_F(CoreHostTest, UnloadRightAfterCleanupWithMessagesInFlight) {
  ASSERT_EQ(core_->init(kAllFlags), 0);
  add_client(u"usb-tablet", 5, 0);
  // The agent takes its time with every message, so none has arrived yet
  // when clean-up starts.
  tvlx::test::set_agent_delay(std::chrono::milliseconds(20));
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    core_->process_message(
        tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_START, TVLX_MESSAGE_TYPE_NOTIFICATION));
    auto* m = tvlx_message_new(sizeof(TVLX_AGENT_SET_AUTO_START_REQUEST), TVLX_MESSAGE_ID_AGENT_SET_AUTO_START,
                               TVLX_MESSAGE_TYPE_REQUEST);
    core_->process_message(m);
  }
  core_->cleanup(kAllFlags);
  EXPECT_TRUE(core_->unload());  // the library is gone from the process
  // Every message arrived, each once: 5 per agent start, 1 per request
  // (besides what the transports' own threads report).
  size_t answers = 0;
  for (const auto& m : tvlx::test::agent_messages()) answers += !from_transport_threads(m);
  EXPECT_EQ(answers, static_cast<size_t>(kRounds * 6));
}

TEST_F(CoreHostTest, LoadStartStopUnloadRepeatedly) {
  for (int i = 0; i < 3; ++i) {
    if (!core_) core_ = std::make_unique<tvlx::test::CoreLibrary>();
    ASSERT_EQ(core_->init(kAllFlags), 0);
    core_->process_message(
        tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_START, TVLX_MESSAGE_TYPE_NOTIFICATION));
    core_->cleanup(kAllFlags);
    EXPECT_TRUE(core_->unload());
    core_.reset();
  }
  // One load-time version line per load, of the core and of the two client
  // libraries it links and loads.
  EXPECT_EQ(tvlx::test::count_log_lines(log_lines(), "Dll Version : "), 9);
}
