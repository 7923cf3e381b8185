/*
 * Builds a capture request, has it processed on the calling thread and reduces the response to one
 * result number, 0 being success to the capture thread. The public functions share one path: load
 * the agent manager, allocate and fill the request, then pass it to `call`, which reads and frees
 * the response.
 */
#include "server_core/stream/capture_requests.h"

#include <algorithm>

#include "common/log/logger.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/core/global_context.h"

namespace {

// Also the answer when there is no agent manager or no memory for the request, so a caller cannot
// tell these from a response whose own result is 1.
constexpr uint32_t kNoResponse = 1;

// `Request` must begin with the message header, because the allocated block is used as both. The
// manager must not be null.
template <typename Request>
Request* new_request(const AgentManagerPtr& manager, uint16_t id, const std::u16string& display_name) {
  auto* block = tvlx_message_new(sizeof(Request), id, TVLX_MESSAGE_TYPE_REQUEST);
  if (block == nullptr) return nullptr;
  // The atomic increment gives requests made on different threads different numbers.
  block->message_seqnum = manager->capture_seqnum.fetch_add(1);
  auto* request = reinterpret_cast<Request*>(block);
  const size_t n = std::min<size_t>(display_name.size(), 255);
  std::copy_n(display_name.data(), n, request->display_name);
  return request;
}

// Sends the request on this thread; the response (freed here) gives the result.
template <typename Request>
uint32_t call(const AgentManagerPtr& manager, Request* request, TVLX_DISPLAY_BUFFER_FRAME_INFO* info = nullptr) {
  // A failed allocation ends here, which is why the callers pass a null request on instead of
  // testing for it.
  if (request == nullptr) return kNoResponse;
  intptr_t out = 0;
  tvlx_core_process_capture_message(manager, &request->header, &out);
  if (out == 0) return kNoResponse;
  auto* response = reinterpret_cast<__TVLX_MESSAGE_HEADER*>(out);
  const uint32_t result = response->message_reserved;
  // A response too short to hold frame information leaves `info` as the caller set it. Otherwise
  // the newest information is also kept in the manager, under its own lock.
  if (info != nullptr && response->message_length >= sizeof(TVLX_DISPLAY_BUFFER_FRAME_INFO)) {
    *info = reinterpret_cast<TVLX_DISPLAY_BUFFER_RESPONSE*>(response)->frame_info;
    std::lock_guard lock(manager->frame_info_lock);
    manager->last_frame_info = *info;
  }
  tvlx_message_free(response);
  return result;
}

AgentManagerPtr agent_manager(const char* caller) {
  auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  if (!manager) TVLX_LOG_AS(caller, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"proc manager is null");
  return manager;
}

}  // namespace

uint32_t tvlx_server_core_proc_manager_start_capture(const std::u16string& display_name, uint32_t width,
                                                     uint32_t height, uint16_t frame_rate) {
  const auto manager = agent_manager(__func__);
  if (!manager) return kNoResponse;
  auto* request =
      new_request<TVLX_START_CAPTURE_REQUEST>(manager, TVLX_MESSAGE_ID_AGENT_START_CAPTURE, display_name);
  if (request != nullptr) {
    request->width = width;
    request->height = height;
    request->frame_rate = frame_rate;
  }
  return call(manager, request);
}

uint32_t tvlx_server_core_proc_manager_get_display_buffer(const std::u16string& display_name, uint8_t* buffer,
                                                          uint32_t width, uint32_t height, uint16_t orientation,
                                                          TVLX_DISPLAY_BUFFER_FRAME_INFO& info) {
  // Cleared first, so every failure path leaves zeros and not the previous frame's values.
  info = {};
  const auto manager = agent_manager(__func__);
  if (!manager) return kNoResponse;
  auto* request =
      new_request<TVLX_DISPLAY_BUFFER_REQUEST>(manager, TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER, display_name);
  if (request != nullptr) {
    // The message carries the address, not the pixels, so the buffer must stay valid until the
    // call returns.
    request->buffer = reinterpret_cast<uintptr_t>(buffer);
    request->width = width;
    request->height = height;
    request->orientation = orientation;
  }
  return call(manager, request, &info);
}

uint32_t tvlx_server_core_proc_manager_stop_capture(const std::u16string& display_name) {
  const auto manager = agent_manager(__func__);
  if (!manager) return kNoResponse;
  return call(manager, new_request<TVLX_STOP_CAPTURE_REQUEST>(manager, TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE, display_name));
}
