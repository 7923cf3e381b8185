// A stand-in core that floods the agent with notifications from a thread of
// its own from start-up until clean-up, so the window is shut down with
// messages in flight. Built as libTavolinex_server_core.so beside the test.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/messages/agent_messages.h"

namespace {

// Sends an endless run of notifications into the agent from a separate thread. Init looks up the
// agent's entry point, clears the stop flag and starts the thread; clean-up sets the flag and
// joins. The counters are atomic because the flood thread and the agent's callers touch them while
// a test reads them through the exported getters.
std::atomic<bool> g_stop{false};
std::atomic<int> g_sent{0};
std::atomic<int> g_exit_seen{0};
std::atomic<int> g_start_seen{0};
std::thread g_flood;

// The index picks one of three notifications in turn: 0, 3 and 6 give a device change carrying the
// index. The block is handed on to the agent and not freed here.
__TVLX_MESSAGE_HEADER* next_message(int i) {
  switch (i % 3) {
    case 0: {
      auto* m = tvlx_message_new(sizeof(TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION), TVLX_MESSAGE_ID_AGENT_DEVICE_CHANGED,
                                 TVLX_MESSAGE_TYPE_NOTIFICATION);
      tvlx_message_as<TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION>(m)->device_changed = static_cast<uint32_t>(i);
      return m;
    }
    case 1:
      return tvlx_message_new(sizeof(TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION), TVLX_MESSAGE_ID_DISPLAY_CHANGED,
                              TVLX_MESSAGE_TYPE_NOTIFICATION);
    default: {
      auto* m = tvlx_message_new(sizeof(TVLX_AGENT_SERVICE_ERROR_NOTIFICATION), TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR,
                                 TVLX_MESSAGE_TYPE_NOTIFICATION);
      // Eight UTF-16 characters of two bytes each make up the 16 bytes.
      std::memcpy(tvlx_message_as<TVLX_AGENT_SERVICE_ERROR_NOTIFICATION>(m)->alert_code, u"D0020001", 16);
      return m;
    }
  }
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int tvlx_server_core_init(int, int) {
  // Searches the objects already loaded in the process, so this library needs no link to the
  // agent. If the symbol is absent, init fails and no thread starts.
  auto agent = reinterpret_cast<tvlx_agent_process_message_fn>(dlsym(RTLD_DEFAULT, "tvlx_agent_process_message"));
  if (agent == nullptr) return -1;
  g_stop = false;
  g_flood = std::thread([agent] {
    for (int i = 0; !g_stop.load(); ++i) {
      agent(next_message(i));
      ++g_sent;
      if (i % 64 == 63) std::this_thread::yield();
    }
  });
  return 0;
}

EXPORT void tvlx_server_core_cleanup(int) {
  g_stop = true;
  // The flag has to be set first, or the join would wait forever. The joinable test covers a
  // clean-up without a started thread and a second clean-up.
  if (g_flood.joinable()) g_flood.join();
}

EXPORT int tvlx_server_core_noti_display_changed() { return 0; }
EXPORT int tvlx_server_core_noti_power_state_changed(int) { return 0; }

EXPORT int tvlx_core_process_message(__TVLX_MESSAGE_HEADER* message) {
  // The id is read before the block is freed below.
  if (message->message_id == TVLX_MESSAGE_ID_AGENT_EXIT) ++g_exit_seen;
  if (message->message_id == TVLX_MESSAGE_ID_AGENT_START) ++g_start_seen;
  tvlx_message_free(message);
  return 0;
}

EXPORT int flood_core_sent() { return g_sent.load(); }
EXPORT int flood_core_exit_seen() { return g_exit_seen.load(); }
EXPORT int flood_core_start_seen() { return g_start_seen.load(); }
EXPORT bool flood_core_running() { return g_flood.joinable(); }
