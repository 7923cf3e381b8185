// The agent link's internals, with this test program as the agent.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/thread.hpp>
#include <cstring>
#include <thread>

#include "common/messages/agent_messages.h"
#include "common/log/logger.h"
#include "platform/system/clock.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/agent_link/agent_requests.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/server_core_api.h"
#include "server_core/core/global_context.h"
#include "server_core/devices/hid_manager.h"
#include "server_core/core/sleep.h"
#include "tests/server_core/settings_fixture.h"
#include "tests/support/agent_host.h"
#include "tests/support/log_lines.h"
#include "tests/support/product_host.h"

namespace {

// Runs the agent link inside the test process, where sent messages are recorded instead of
// reaching a real agent. Each test starts with no recorded messages and no capture responder, and
// starts the link itself if it needs one, so the refusal tests can run without it.
class AgentLinkTest : public ::testing::Test {
 protected:
  AgentLinkTest() : folders_(tvlx::test::current_test_name()) {
    log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
    tvlx::test::clear_agent_messages();
    tvlx::test::set_capture_responder(nullptr);
  }
  ~AgentLinkTest() override {
    // The link is stopped before its senders are drained, and the logger goes last because the
    // clean-up itself writes log lines, for instance when the link was never started.
    tvlx_server_core_agent_manager_cleanup();
    tvlx_server_core_agent_drain_senders();
    log_release();
  }
  std::vector<tvlx::test::LogLine> log_lines() {
    // The logger is released before the file is read, so the lines written so far are all there.
    log_release();
    return tvlx::test::read_log_lines(folders_.logs());
  }
  tvlx::test::TestFolders folders_;
};

// Builds a capture request with a chosen sequence number. The tests don't free the block, because
// tvlx_core_process_capture_message takes it over, even when it can't deliver it.
__TVLX_MESSAGE_HEADER* capture_request(uint16_t id, size_t size, uint32_t seqnum) {
  __TVLX_MESSAGE_HEADER* m = tvlx_message_new(size, id, TVLX_MESSAGE_TYPE_REQUEST);
  m->message_seqnum = seqnum;
  return m;
}

}  // namespace

// Sends the three capture requests in turn and checks each answer as soon as the call returns. The
// response sizes count the whole block: 20 bytes is a bare header, and 56 is the header plus a
// 36-byte body.
TEST_F(AgentLinkTest, CaptureRequestsRunSynchronouslyAndReturnTheResponse) {
  ASSERT_EQ(tvlx_server_core_agent_manager_init(), 0);
  const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  const struct {
    uint16_t id;
    size_t size;
    size_t response_size;
  } cases[] = {
      {TVLX_MESSAGE_ID_AGENT_START_CAPTURE, sizeof(TVLX_START_CAPTURE_REQUEST), 20},
      {TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER, sizeof(TVLX_DISPLAY_BUFFER_REQUEST), 56},
      {TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE, sizeof(TVLX_STOP_CAPTURE_REQUEST), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The response must repeat this number, which is what ties an answer to its request.
    const uint32_t seqnum = manager->capture_seqnum.fetch_add(1);
    intptr_t out = 0;
    EXPECT_TRUE(tvlx_core_process_capture_message(manager, capture_request(c.id, c.size, seqnum), &out));
    ASSERT_NE(out, 0);
    auto* response = reinterpret_cast<__TVLX_MESSAGE_HEADER*>(out);
    EXPECT_EQ(response->message_id, c.id);
    EXPECT_EQ(response->message_type, TVLX_MESSAGE_TYPE_RESPONSE);
    EXPECT_EQ(response->message_seqnum, seqnum);
    EXPECT_EQ(sizeof(__TVLX_MESSAGE_HEADER) + response->message_length, c.response_size);
    // A response handed out through `out` belongs to the caller.
    tvlx_message_free(response);
  }
  // Delivered on this thread: every request is already recorded.
  EXPECT_EQ(tvlx::test::agent_messages().size(), std::size(cases));
}

// The call returns true even with no manager to deliver to, so a caller learns of the failure only
// from `out` still being zero.
TEST_F(AgentLinkTest, UndeliverableCaptureRequestIsFreedAndOutLeftAlone) {
  intptr_t out = 0;
  EXPECT_TRUE(tvlx_core_process_capture_message(
      nullptr, capture_request(TVLX_MESSAGE_ID_AGENT_START_CAPTURE, sizeof(TVLX_START_CAPTURE_REQUEST), 0),
      &out));
  EXPECT_EQ(out, 0);
  EXPECT_TRUE(tvlx::test::agent_messages().empty());
  EXPECT_EQ(tvlx::test::count_log_lines(log_lines(), "agent is not loaded"), 1);
}

// Refused sends leave the block with the caller (LeakSanitizer checks the frees).
TEST_F(AgentLinkTest, RefusedSendsLeaveTheBlockWithTheCaller) {
  EXPECT_EQ(tvlx_server_core_agent_async_send(nullptr, 0), -1);
  auto* block = tvlx_message_new(20, TVLX_MESSAGE_ID_AGENT_TOUCH_END, TVLX_MESSAGE_TYPE_NOTIFICATION);
  EXPECT_EQ(tvlx_server_core_agent_async_send(block, 20), -1);
  tvlx_message_free(block);
  // Notifications before the link starts are refused and freed by their builders.
  EXPECT_EQ(tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_VIRTUAL_HID_MISSING), -1);
  EXPECT_EQ(tvlx_server_core_agent_send_device_changed_notification(), -1);
  tvlx_server_core_agent_send_amds_state_notification(1);
  EXPECT_TRUE(tvlx::test::agent_messages().empty());
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "buffer is not valid"), 1);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "noti_agent_device_changed send failed. error_cocde: -1 "), 1);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "noti_amds_state send failed. error_cocde: -1 "), 1);
}

// The block is 56 bytes: a 20-byte header and 36 bytes of text, which is 18 UTF-16 units. The code
// fills units 0 to 7, and units 8 to 17 must be zero, so no stray memory reaches the agent.
TEST_F(AgentLinkTest, ServiceErrorAlertCarriesTheCodeTerminatorAndZeros) {
  ASSERT_EQ(tvlx_server_core_agent_manager_init(), 0);
  ASSERT_EQ(tvlx_server_core_agent_send_error_alert_notification(u"A0030002"), 0);
  // Notifications are sent asynchronously; without this wait the list could still be empty when it
  // is read.
  tvlx_server_core_agent_drain_senders();
  const auto messages = tvlx::test::agent_messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].block.size(), 56u);
  const auto& alert = messages[0].as<TVLX_AGENT_SERVICE_ERROR_NOTIFICATION>();
  EXPECT_EQ(alert.header.message_id, TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR);
  EXPECT_EQ(alert.header.message_type, TVLX_MESSAGE_TYPE_NOTIFICATION);
  EXPECT_EQ(alert.header.message_length, 36u);
  EXPECT_EQ(std::u16string(alert.alert_code, 8), u"A0030002");
  for (size_t i = 8; i < 18; ++i) EXPECT_EQ(alert.alert_code[i], u'\0') << i;
}

TEST_F(AgentLinkTest, AgentManagerCleanupWithoutStartChangesNothing) {
  EXPECT_EQ(tvlx_server_core_agent_manager_cleanup(), -1);
  EXPECT_EQ(tvlx_server_core_get_capture_state(), 0);
  EXPECT_EQ(tvlx::test::count_log_lines(log_lines(), "agent_manager not initialized"), 1);
}

// First checks that both helpers sleep through the replaceable clock, in their own units:
// 1,000,000 microseconds and 500 milliseconds add up to 1500 milliseconds. Then checks on the real
// clock that an interruption ends a long sleep.
TEST(SleepHelpers, FollowTheClockAndEndOnInterruption) {
  auto clock = std::make_shared<tvlx::platform::FastClock>();
  tvlx::platform::set_clock(clock);
  thread_sleep_us(1000000);
  tvlx_server_core_sleep_ms(500);
  EXPECT_EQ(clock->slept().count(), 1500);

  tvlx::platform::set_clock(std::make_shared<tvlx::platform::RealClock>());
  bool interrupted = false;
  boost::thread sleeper([&] {
    try {
      tvlx_server_core_sleep_ms(600000);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  // It doesn't matter whether the thread is already asleep: Boost keeps the interruption pending
  // and throws at the next interruption point. The join then makes the plain bool readable here.
  sleeper.interrupt();
  sleeper.join();
  EXPECT_TRUE(interrupted);
  // The clock is shared by the whole process, so it must not stay set for the next test.
  tvlx::platform::set_clock(nullptr);
}

// The HID manager's start-up retries, on the virtual clock, on a machine
// without the virtual HID devices: the client library loads but finds no bus.
class HidRetryTest : public SettingsTest {
 protected:
  // Runs even when an ASSERT ends the test early, so the virtual clock never leaks into later
  // tests.
  void TearDown() override { tvlx::platform::set_clock(nullptr); }
  tvlx::test::NoHostHere no_host_;
};

// The 120 waits of 500 ms add up to 60,000 ms, a minute that passes only on the virtual clock. The
// final error, 15, is also what the init call returns.
TEST_F(HidRetryTest, GivesUpAfter120AttemptsHalfASecondApart) {
  auto clock = std::make_shared<tvlx::platform::FastClock>();
  tvlx::platform::set_clock(clock);
  EXPECT_EQ(tvlx_server_core_init(TVLX_CORE_INIT_HID_MANAGER | TVLX_CORE_INIT_AGENT_MANAGER, 0), 15);
  log_release();
  EXPECT_EQ(clock->slept().count(), 120 * 500);
  const auto lines = tvlx::test::read_log_lines(folders_.logs());
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "hid_manager_init failed 15, retry : "), 120);
  // Retries are numbered from zero, so the 120th is 119.
  const int last_retry = tvlx::test::find_log_line(lines, "hid_manager_init failed 15, retry : 119");
  // The final message is also the beginning of every retry line, so the search has to start after
  // the last retry.
  const int gave_up = tvlx::test::find_log_line(lines, "hid_manager_init failed 15", last_retry + 1);
  ASSERT_GT(last_retry, 0);
  ASSERT_GT(gave_up, last_retry);
  // The alert cannot go out: the agent link starts later.
  EXPECT_GT(tvlx::test::find_log_line(lines, "agent is not loaded", gave_up), gave_up);
  EXPECT_GT(tvlx::test::find_log_line(lines, "<== result: 15", gave_up), gave_up);
  EXPECT_EQ(tvlx::test::find_log_line(lines, "tszModulePath"), -1);
  EXPECT_TRUE(tvlx::test::agent_messages().empty());
}

// The agent's start notification checks the devices and connects tablets
// without holding the display-selection lock, which the tablets' display
// requests take on the connection manager's thread.
TEST_F(AgentLinkTest, AgentStartDoesItsSlowWorkOutsideTheDisplaySelectionLock) {
  ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
  auto* start = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_START,
                                 TVLX_MESSAGE_TYPE_NOTIFICATION);
  // Holding the lock here turns any use of it by the agent's start into a block, which shows up as
  // the join timing out after ten seconds.
  boost::unique_lock<boost::mutex> held(GLOBAL_CONTEXT.display_select_lock);
  boost::thread agent([start] { tvlx_core_process_message(start); });
  const bool finished = agent.try_join_for(boost::chrono::seconds(10));
  // Released before the second join: an agent thread that is waiting for the lock could otherwise
  // never end, and the test would hang instead of failing.
  held.unlock();
  if (!finished) agent.join();
  EXPECT_TRUE(finished) << "agent start waited for the display-selection lock";
  tvlx_server_core_connection_manager_cleanup();
}

// The agent's requests that change a tablet's display fields (set display 206,
// scaling 207, frame rate 208, forget the tablet 211) against a reader like
// the tablet's own threads (set-virtual-display, capture start, pen events):
// it shares no lock with the agent's thread but the tablet's display lock, so
// ThreadSanitizer sees any write that goes around that lock or the atomics.
TEST_F(AgentLinkTest, AgentRequestsChangeTheDisplayFieldsSafelyForTheTabletsThreads) {
  const std::u16string uuid = u"display-fields-tablet";
  const std::u16string shown = u"\\\\.\\DISPLAY9";
  ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
  const ClientContextPtr client = make_client(uuid);
  tvlx_server_core_client_list_add(client);
  // Sends one request on the calling thread. Unlike tvlx_core_process_message, the request handler
  // called here leaves the block with the caller, so it is freed afterwards.
  const auto request = [&](uint16_t id, size_t size, uint16_t value = 0) {
    __TVLX_MESSAGE_HEADER* m = tvlx_message_new(size, id, TVLX_MESSAGE_TYPE_REQUEST);
    auto* body = tvlx_message_as<TVLX_AGENT_CLIENT_VALUE_REQUEST>(m);
    std::copy(uuid.begin(), uuid.end(), body->client_uuid);
    if (id == TVLX_MESSAGE_ID_AGENT_SET_DISPLAY) {
      std::copy(shown.begin(), shown.end(), tvlx_message_as<TVLX_AGENT_SET_DISPLAY_REQUEST>(m)->display_name);
    } else if (size == sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST)) {
      body->value = value;
    }
    tvlx_server_core_agent_process_request_message(m);
    tvlx_message_free(m);
  };
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // Plays the tablet's threads. The name may only be empty or complete, and the rate and both
  // intervals must never be seen as zero; anything else counts as a half-done change.
  std::thread tablet([&] {
    while (!stop) {
      const std::u16string name = tvlx_server_core_client_current_display_name(*client);
      if (!name.empty() && name != shown) ++torn;
      const int rate = client->frame_rate + client->display_scaling;
      if (rate <= 0 || client->frame_interval == 0 || client->frame_interval_us == 0) ++torn;
    }
  });
  int shown_after_set = 0;
  for (int i = 0; i < 40; ++i) {
    request(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY, sizeof(TVLX_AGENT_SET_DISPLAY_REQUEST));
    // The request has taken effect by the time it returns, so each of the 40 rounds adds one.
    shown_after_set += tvlx_server_core_client_current_display_name(*client) == shown;
    request(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING, sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), i % 3);
    // Rates run from 30 to 60 and start over: round 30 sends 60 and round 31 sends 30 again.
    request(TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE, sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), 30 + i % 31);
    // Forgetting the tablet empties its display name, so the next round's check can't pass on the
    // name left by this one.
    request(TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG, sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE));
  }
  stop = true;
  tablet.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(shown_after_set, 40);
  EXPECT_EQ(tvlx_server_core_client_current_display_name(*client), u"");
  EXPECT_TRUE(tvlx_server_core_client_list_remove(client));
  tvlx_server_core_connection_manager_cleanup();
}
