// Each test loads the core library afresh from this program's folder, with
// its own folders for the settings and the log, and plays the agent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/messages/message.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"
#include "tests/support/agent_host.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_env.h"

constexpr int kAllFlags = -1;

class CoreHostTest : public ::testing::Test {
 protected:
  CoreHostTest();
  ~CoreHostTest() override;

  __GLOBAL_CONTEXT& context() const { return core_->context(); }
  // Puts a tablet into the core's list (the connection manager must run).
  ClientContextPtr add_client(const std::u16string& uuid, uint16_t usb_state, uint16_t wifi_state,
                              uint16_t app_type = 1);
  // The core's log; complete once clean-up has released the logger.
  std::vector<tvlx::test::LogLine> log_lines() const;

  tvlx::test::TestFolders folders_;
  std::unique_ptr<tvlx::test::CoreLibrary> core_;
};

// A request or notification block of `size` bytes.
__TVLX_MESSAGE_HEADER* agent_message(uint16_t id, uint16_t type, size_t size);
// A request that names a client by uuid, with an optional u16 after it.
__TVLX_MESSAGE_HEADER* uuid_request(uint16_t id, size_t size, const std::u16string& uuid,
                                    uint16_t value = 0);

// Messages the core's own threads send whatever the test does: the usbmux
// link's state (205) and the transports' service errors (401: the adb scan's
// and the discovery's alerts, one per failed pass, so more on a slow machine).
inline bool from_transport_threads(const tvlx::test::AgentMessage& m) {
  return m.header.message_id == TVLX_MESSAGE_ID_AGENT_AMDS_STATE ||
         m.header.message_id == TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR;
}
