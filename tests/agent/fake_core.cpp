// A stand-in core library for the agent's senders: it records every block
// handed to it (then frees it, as the core does).
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/messages/message.h"

namespace {
std::mutex g_lock;
std::vector<std::vector<uint8_t>> g_received;
}  // namespace

extern "C" __attribute__((visibility("default"))) int tvlx_core_process_message(__TVLX_MESSAGE_HEADER* message) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(message);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_received.emplace_back(bytes, bytes + sizeof(__TVLX_MESSAGE_HEADER) + message->message_length);
  }
  tvlx_message_free(message);
  return 0;
}

extern "C" __attribute__((visibility("default"))) size_t fake_core_take(std::vector<std::vector<uint8_t>>* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  out->swap(g_received);
  g_received.clear();
  return out->size();
}
