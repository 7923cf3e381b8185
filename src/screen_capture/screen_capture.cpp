/*
 * Answers capture requests with newly allocated response blocks and keeps the running capture in
 * agent_capture_manager. StartCapture puts a fresh CaptureManager there, GetDisplayBuffer has it
 * draw one frame into the caller's buffer, and StopCapture or Clear removes it. Result codes
 * travel in the header's message_reserved, while a null return means that no response was made.
 * The target names are separate from this: they are shared between threads and guarded by
 * g_target_lock.
 */
#include "screen_capture/screen_capture.h"

#include <mutex>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/capture/screen_grab.h"
#include "screen_capture/capture_manager.h"

using tvlx::capture::agent_capture_manager;
using tvlx::capture::CaptureManager;

namespace {

std::mutex g_target_lock;  // the three names below
std::u16string g_process_name;
std::u16string g_process_title;
std::u16string g_image_path;  // kept, not used

// A response header: the request's id and sequence number, type response.
template <typename Response>
Response* new_response(const __TVLX_MESSAGE_HEADER& request) {
  auto* block = tvlx_message_new(sizeof(Response), request.message_id, TVLX_MESSAGE_TYPE_RESPONSE);
  if (block == nullptr) return nullptr;
  block->message_seqnum = request.message_seqnum;
  block->message_length = 0;
  return reinterpret_cast<Response*>(block);
}

// The calling thread's manager; a missing one is logged under the caller's name.
std::shared_ptr<CaptureManager> current_manager(const char* caller) {
  // The copy holds a reference, so the manager outlives a Clear() made while the caller still uses
  // it.
  auto manager = agent_capture_manager;
  if (!manager) TVLX_LOG_AS(caller, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"agent_capture_manager null");
  return manager;
}

}  // namespace

int32_t Init() { return 0; }

bool IsSupported() { return tvlx::platform::ScreenGrab::open() != nullptr; }

int32_t SetCaptureTarget(void* /*ignored*/, const TVLX_CAPTURE_TARGET* target) {
  // A null target leaves the earlier names in place and still reports 0.
  if (target == nullptr) return 0;
  std::lock_guard<std::mutex> guard(g_target_lock);
  g_process_name = tvlx::text::utf16_from_field(target->process_name, 256);
  g_process_title = tvlx::text::utf16_from_field(target->process_title, 256);
  g_image_path = tvlx::text::utf16_from_field(target->image_path, 260);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"ProcessName : %s, ProcessTitle : %s, ImagePath : %s",
           tvlx::text::utf16_to_wide(g_process_name).c_str(), tvlx::text::utf16_to_wide(g_process_title).c_str(),
           tvlx::text::utf16_to_wide(g_image_path).c_str());
  return 0;
}

TVLX_CAPTURE_RESPONSE* StartCapture(const TVLX_START_CAPTURE_REQUEST* request) {
  // The earlier capture is dropped first, even when the request then proves null.
  Clear();
  if (request == nullptr) return nullptr;
  auto manager = std::make_shared<CaptureManager>();
  agent_capture_manager = manager;
  auto* response = new_response<TVLX_CAPTURE_RESPONSE>(request->header);
  if (response == nullptr) return nullptr;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"client resolution : %d x %d", request->width, request->height);
  // Orientation starts as 0; GetDisplayBuffer sets size and orientation again for each frame, so a
  // change arrives with the next one.
  manager->set_client(request->width, request->height, 0);
  const uint32_t code = manager->init_capture(tvlx::text::utf16_from_field(request->display_name, 256));
  if (code != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"InitCapture Failed : %d", code);
  // A failed init still returns a response: the code goes out in message_reserved, and the manager
  // stays in place until StopCapture, Clear or the next StartCapture.
  response->message_reserved = code;
  return response;
}

TVLX_DISPLAY_BUFFER_RESPONSE* GetDisplayBuffer(const TVLX_DISPLAY_BUFFER_REQUEST* request) {
  const auto manager = current_manager(__func__);
  if (!manager || request == nullptr) return nullptr;
  auto* response = new_response<TVLX_DISPLAY_BUFFER_RESPONSE>(request->header);
  if (response == nullptr) return nullptr;
  if (request->buffer == 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"buffer is NULL");
    // message_length stays 0 here, as frame_info was not filled.
    response->header.message_reserved = TVLX_CAPTURE_RESULT_NO_BUFFER;
    return response;
  }
  manager->set_client(request->width, request->height, request->orientation);
  auto* frame_buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request->buffer));
  response->header.message_reserved = manager->process_capture(frame_buffer, response->frame_info);
  response->header.message_length = sizeof(TVLX_DISPLAY_BUFFER_FRAME_INFO);
  return response;
}

TVLX_CAPTURE_RESPONSE* StopCapture(const TVLX_STOP_CAPTURE_REQUEST* request) {
  const auto manager = current_manager(__func__);
  if (!manager || request == nullptr) return nullptr;
  auto* response = new_response<TVLX_CAPTURE_RESPONSE>(request->header);
  // The stop runs even when the response could not be allocated. The local reference keeps the
  // manager alive past Clear(), until this function returns.
  manager->stop();
  Clear();
  return response;
}

void Clear() { agent_capture_manager.reset(); }
