// The core's side of the agent link: the agent manager that finds the
// agent's export in this process, the asynchronous sender (one thread per
// message) and the synchronous capture-request call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/messages/agent_messages.h"
#include "platform/process/dynamic_library.h"

struct __AGENT_MANAGER {
  std::atomic<uint32_t> capture_seqnum{0};
  std::atomic<uint8_t> closing{0};
  // The last frame rectangle any capture thread got: each tablet's capture
  // thread writes it, so it is written and read under its lock.
  std::mutex frame_info_lock;
  TVLX_DISPLAY_BUFFER_FRAME_INFO last_frame_info{};
  std::atomic<uint16_t> capture_state{0};
  tvlx::platform::LibraryHandle agent_module = nullptr;

  __AGENT_MANAGER() = default;
  __AGENT_MANAGER(const __AGENT_MANAGER&) = delete;
  __AGENT_MANAGER& operator=(const __AGENT_MANAGER&) = delete;
  ~__AGENT_MANAGER();
};

using AgentManagerPtr = std::shared_ptr<__AGENT_MANAGER>;

int tvlx_server_core_agent_manager_init();
int tvlx_server_core_agent_manager_cleanup();

// 0 when a sender thread took the block (the agent frees it), else -1 and
// the caller still owns the block. `length` is informational.
int tvlx_server_core_agent_async_send(__TVLX_MESSAGE_HEADER* block, size_t length);
// As above, but the agent handles the block on the calling thread: for a
// worker that serves one kind of notice at the agent's own pace.
int tvlx_server_core_agent_send_here(__TVLX_MESSAGE_HEADER* block);

// Runs the agent's export on the calling thread with a capture request; the
// agent frees the request. `out` gets the response address when the call
// was made; when it cannot be made the request is freed here.
bool tvlx_core_process_capture_message(const AgentManagerPtr& manager,
                                       __TVLX_MESSAGE_HEADER* request, intptr_t* out);

// Waits for every sender thread to end, so the library can be unloaded.
void tvlx_server_core_agent_drain_senders();

