// Several agent threads at once against the same tablets and settings.
// Run under ThreadSanitizer by the tsan preset.
#include <boost/thread/thread.hpp>
#include <vector>

#include "common/messages/agent_messages.h"
#include "tests/server_core/core_host_fixture.h"

// Six threads send 25 messages each, 150 in all, odd threads for tablet-a and even ones for
// tablet-b. One tablet is connected over USB and the other over Wi-Fi (state 5).
TEST_F(CoreHostTest, ConcurrentAgentMessages) {
  ASSERT_EQ(core_->init(kAllFlags), 0);
  add_client(u"tablet-a", 5, 0);
  add_client(u"tablet-b", 0, 5);

  constexpr int kThreads = 6;
  constexpr int kPerThread = 25;
  std::vector<boost::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::u16string uuid = t % 2 ? u"tablet-a" : u"tablet-b";
      for (int i = 0; i < kPerThread; ++i) {
        // Adding the thread number staggers the threads: at the same step they send six different
        // kinds of message, and each thread goes through all seven kinds at least three times.
        switch ((t + i) % 7) {
          case 0: core_->process_message(uuid_request(207, sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), uuid, i % 3)); break;
          case 1: core_->process_message(uuid_request(208, sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST), uuid, 30 + i)); break;
          case 2: core_->process_message(uuid_request(209, sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE), uuid)); break;
          case 3: core_->process_message(uuid_request(211, sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE), uuid)); break;
          case 4: core_->process_message(agent_message(TVLX_MESSAGE_ID_AGENT_START, TVLX_MESSAGE_TYPE_NOTIFICATION, 20)); break;
          case 5: core_->process_message(agent_message(TVLX_MESSAGE_ID_ANALYTICS, TVLX_MESSAGE_TYPE_NOTIFICATION, 26)); break;
          default: core_->process_message(agent_message(TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO, TVLX_MESSAGE_TYPE_REQUEST, 20)); break;
        }
      }
    });
  }
  // Power and device events arrive on the agent's UI thread meanwhile.
  const auto usb = core_->symbol<int (*)(int)>("tvlx_server_core_noti_usb_changed");
  for (int i = 0; i < 20; ++i) usb(0x8000);
  // All senders must be done before clean-up and unloading, or a thread could still be running the
  // library's code.
  for (auto& t : threads) t.join();
  core_->cleanup(kAllFlags);
  EXPECT_TRUE(core_->unload());
  // How many messages arrive depends on the interleaving, so only their presence is checked.
  EXPECT_FALSE(tvlx::test::agent_messages().empty());
}
