// The test host as a program: plays the agent around the core library that
// sits in the same folder.
//   tvlx_agent_host run                  start-up, agent start, agent exit, clean-up;
//                                        prints the id of every message received
//   tvlx_agent_host settings-churn N     start-up with the settings and the agent
//                                        link, then N auto-start changes (each saves)
//   tvlx_agent_host serve                start-up and agent start, then serves tablets
//                                        until SIGINT or SIGTERM, printing what the
//                                        core tells the agent; agent exit, clean-up
//   tvlx_agent_host crash                start-up (the core's crash reporter with it), then
//                                        a message at an unmapped address, which crashes the
//                                        core; prints "pid tid" first
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages/agent_messages.h"
#include "platform/process/process_info.h"
#include "server_core/core/server_core_api.h"
#include "tests/support/agent_host.h"
#include "tests/support/thread_check.h"

namespace {

constexpr int kAll = -1;

__TVLX_MESSAGE_HEADER* notification(uint16_t id) {
  return tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), id, TVLX_MESSAGE_TYPE_NOTIFICATION);
}

// Start-up with every flag, then agent start, as the agent does.
bool start(tvlx::test::CoreLibrary& core) {
  const int result = core.init(kAll);
  if (result != 0) {
    std::fprintf(stderr, "start-up failed: %d\n", result);
    return false;
  }
  core.process_message(notification(TVLX_MESSAGE_ID_AGENT_START));
  return true;
}

int run() {
  tvlx::test::CoreLibrary core;
  if (!start(core)) return 1;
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

// One line for a message the core sent the agent.
void print_message(const tvlx::test::AgentMessage& m) {
  switch (m.header.message_id) {
    case TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS: {
      const auto& n = m.as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>();
      std::printf("agent: tablet %s (tablets: %u)\n", n.connect_status == 1 ? "connected" : "disconnected",
                  static_cast<unsigned>(n.client_count));
      break;
    }
    case TVLX_MESSAGE_ID_AGENT_CLIENT_CONNECT_TYPE: {
      const auto& n = m.as<TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION>();
      std::printf("agent: route states usb %u, wifi %u\n", static_cast<unsigned>(n.usb_state),
                  static_cast<unsigned>(n.wifi_state));
      break;
    }
    case TVLX_MESSAGE_ID_AGENT_AMDS_STATE:
      std::printf("agent: usbmux daemon %s\n",
                  m.as<TVLX_AGENT_AMDS_STATE_NOTIFICATION>().state == 1 ? "online" : "offline");
      break;
    case TVLX_MESSAGE_ID_AGENT_DEVICE_CHANGED:
      std::printf("agent: tablets known: %u\n", static_cast<unsigned>(m.as<TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION>().device_changed));
      break;
    default:
      std::printf("agent: message %d\n", m.header.message_id);
  }
  std::fflush(stdout);
}

int serve() {
  // Blocked before the core starts its threads, so only sigtimedwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  tvlx::test::CoreLibrary core;
  if (!start(core)) return 1;
  std::printf("serving tablets; SIGINT or SIGTERM stops\n");
  std::fflush(stdout);
  size_t shown = 0;
  auto show_new = [&] {
    const auto all = tvlx::test::agent_messages();
    for (; shown < all.size(); ++shown) print_message(all[shown]);
  };
  for (;;) {
    const timespec slice{0, 200 * 1000 * 1000};
    if (sigtimedwait(&stop, nullptr, &slice) > 0) break;
    show_new();
  }
  core.process_message(notification(TVLX_MESSAGE_ID_AGENT_EXIT));
  core.cleanup(kAll);
  show_new();
  std::printf("stopped\n");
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
  using tvlx::test::check_no_threads_left;
  tvlx::test::note_threads_at_start();
  // Each mode unloads the core before it returns: nothing of it may still run.
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return check_no_threads_left(run());
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return check_no_threads_left(serve());
  if (argc >= 2 && std::strcmp(argv[1], "crash") == 0) return crash();
  if (argc >= 3 && std::strcmp(argv[1], "settings-churn") == 0) {
    return check_no_threads_left(settings_churn(std::strtol(argv[2], nullptr, 10)));
  }
  std::fprintf(stderr, "usage: tvlx_agent_host run | serve | settings-churn <count> | crash\n");
  return 2;
}
