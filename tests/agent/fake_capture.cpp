// A stand-in capture library with the real one's exports: each response
// echoes its request's id and sequence number, with a result per request.
#include <cstring>

#include "common/messages/agent_messages.h"

namespace {

template <typename T>
T* respond(const __TVLX_MESSAGE_HEADER& request, uint32_t result, uint32_t length) {
  auto* r = reinterpret_cast<T*>(tvlx_message_alloc(sizeof(T)));
  auto* h = reinterpret_cast<__TVLX_MESSAGE_HEADER*>(r);
  h->message_ver = TVLX_PROTOCOL_VER;
  h->message_id = request.message_id;
  h->message_type = TVLX_MESSAGE_TYPE_RESPONSE;
  h->message_seqnum = request.message_seqnum;
  h->message_length = length;
  h->message_reserved = result;
  return r;
}

int g_inits = 0;

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t Init() { return ++g_inits; }
EXPORT int fake_capture_inits() { return g_inits; }

EXPORT TVLX_CAPTURE_RESPONSE* StartCapture(const TVLX_START_CAPTURE_REQUEST* request) {
  // 9 for a monitor that is not there, as the library answers.
  bool known = request->display_name[0] == u'\\';
  return respond<TVLX_CAPTURE_RESPONSE>(request->header, known ? 0 : 9, 0);
}

EXPORT TVLX_DISPLAY_BUFFER_RESPONSE* GetDisplayBuffer(const TVLX_DISPLAY_BUFFER_REQUEST* request) {
  auto* r = respond<TVLX_DISPLAY_BUFFER_RESPONSE>(request->header, 0, 36);
  r->frame_info.right = request->width;
  r->frame_info.bottom = request->height;
  return r;
}

EXPORT TVLX_CAPTURE_RESPONSE* StopCapture(const TVLX_STOP_CAPTURE_REQUEST* request) {
  return respond<TVLX_CAPTURE_RESPONSE>(request->header, 0, 0);
}
