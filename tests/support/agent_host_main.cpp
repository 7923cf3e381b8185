// The test host as a program: plays the agent around the core library that
// sits in the same folder.
//   tvlx_agent_host run                  start-up, agent start, agent exit, clean-up;
//                                        prints the id of every message received
//   tvlx_agent_host settings-churn N     start-up with the settings and the agent
//                                        link, then N auto-start changes (each saves)
//   tvlx_agent_host crash                start-up (the core's crash reporter with it), then
//                                        a message at an unmapped address, which crashes the
//                                        core; prints "pid tid" first
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages/agent_messages.h"
#include "platform/process/process_info.h"
#include "server_core/core/server_core_api.h"
#include "tests/support/agent_host.h"

namespace {

constexpr int kAll = -1;

__TVLX_MESSAGE_HEADER* notification(uint16_t id) {
  return tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), id, TVLX_MESSAGE_TYPE_NOTIFICATION);
}

int run() {
  tvlx::test::CoreLibrary core;
  const int result = core.init(kAll);
  if (result != 0) {
    std::fprintf(stderr, "start-up failed: %d\n", result);
    return 1;
  }
  core.process_message(notification(TVLX_MESSAGE_ID_AGENT_START));
  core.process_message(notification(TVLX_MESSAGE_ID_AGENT_EXIT));
  core.cleanup(kAll);
  for (const auto& m : tvlx::test::agent_messages()) std::printf("%d\n", m.header.message_id);
  return 0;
}

int settings_churn(long count) {
  tvlx::test::CoreLibrary core;
  if (core.init(TVLX_CORE_INIT_CONFIG_MANAGER | TVLX_CORE_INIT_AGENT_MANAGER) != 0) return 1;
  for (long i = 0; i < count; ++i) {
    auto* m = reinterpret_cast<TVLX_AGENT_SET_AUTO_START_REQUEST*>(tvlx_message_new(
        sizeof(TVLX_AGENT_SET_AUTO_START_REQUEST), TVLX_MESSAGE_ID_AGENT_SET_AUTO_START,
        TVLX_MESSAGE_TYPE_REQUEST));
    m->auto_start = static_cast<uint16_t>(i % 2);
    core.process_message(&m->header);
  }
  core.cleanup(TVLX_CORE_INIT_CONFIG_MANAGER | TVLX_CORE_INIT_AGENT_MANAGER);
  return 0;
}

int crash() {
  tvlx::test::CoreLibrary core;
  core.init(0);
  std::printf("%u %u\n", tvlx::platform::current_process_id(), tvlx::platform::current_thread_id());
  std::fflush(stdout);
  core.process_message(reinterpret_cast<__TVLX_MESSAGE_HEADER*>(uintptr_t{16}));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return run();
  if (argc >= 2 && std::strcmp(argv[1], "crash") == 0) return crash();
  if (argc >= 3 && std::strcmp(argv[1], "settings-churn") == 0) {
    return settings_churn(std::strtol(argv[2], nullptr, 10));
  }
  std::fprintf(stderr, "usage: tvlx_agent_host run | settings-churn <count> | crash\n");
  return 2;
}
