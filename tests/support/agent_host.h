// A test host that plays the agent program: it exports
// tvlx_agent_process_message (so the core finds it in this process),
// records every message the core delivers, answers the capture requests,
// and loads the core library from the program's own folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/messages/message.h"

struct __GLOBAL_CONTEXT;

namespace tvlx::test {

// One delivered message: its whole block, copied before it was freed.
struct AgentMessage {
  __TVLX_MESSAGE_HEADER header;
  std::vector<uint8_t> block;
  template <typename T>
  const T& as() const {
    return *reinterpret_cast<const T*>(block.data());
  }
};

std::vector<AgentMessage> agent_messages();
void clear_agent_messages();
// The most calls of the agent's export for this message id that ran at once
// (since the last clear_agent_messages).
size_t agent_most_at_once(uint16_t message_id);
// Waits until at least `count` messages have arrived or `limit` has passed;
// returns whether they arrived.
bool wait_for_agent_messages(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Answers a capture request (314, 317, 318) with a response block or 0.
// The default answers with result 0 and, for 314, an empty frame.
using CaptureResponder = std::function<intptr_t(const __TVLX_MESSAGE_HEADER& request)>;
void set_capture_responder(CaptureResponder responder);

// Makes the agent's export wait this long before it handles a message, so
// messages are still on their way when a test moves on.
void set_agent_delay(std::chrono::milliseconds delay);

// The core library, dlopened from the folder of the running program.
class CoreLibrary {
 public:
  CoreLibrary();
  ~CoreLibrary();
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  static std::string path();
  bool loaded() const { return handle_ != nullptr; }
  // Closes the library now; returns whether it is gone from the process.
  bool unload();

  template <typename F>
  F symbol(const char* name) const {
    return reinterpret_cast<F>(find(name));
  }

  int init(int flags) const;
  void cleanup(int flags) const;
  int process_message(__TVLX_MESSAGE_HEADER* message) const;
  __GLOBAL_CONTEXT& context() const;

 private:
  void* find(const char* name) const;
  void* handle_ = nullptr;
};

}  // namespace tvlx::test
