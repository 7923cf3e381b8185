// The capture requests through a capture library beside the program: each
// request reaches its export on the calling thread and its response comes
// back unchanged.
#include <gtest/gtest.h>

#include "agent/link/agent_dispatch.h"
#include "common/messages/agent_messages.h"
#include "platform/process/dynamic_library.h"

namespace tvlx::test {
namespace {

// Allocates a request sized for the record T and hands it back under that type; the cast relies on
// T beginning with the message header. The test frees the responses it gets back, but leaves each
// request alone once it has been passed to tvlx_agent_handle_core_message.
template <typename T>
T* request(uint16_t id, uint32_t seq) {
  auto* m = tvlx_message_new(sizeof(T), id, TVLX_MESSAGE_TYPE_REQUEST);
  m->message_seqnum = seq;
  return reinterpret_cast<T*>(m);
}

TEST(CaptureLink, StartBufferStopReturnTheLibrarysResponses) {
  auto* start = request<TVLX_START_CAPTURE_REQUEST>(TVLX_MESSAGE_ID_AGENT_START_CAPTURE, 7);
  std::u16string name = u"\\\\.\\DISPLAY2";
  std::copy(name.begin(), name.end(), start->display_name);
  auto* r1 = reinterpret_cast<__TVLX_MESSAGE_HEADER*>(tvlx_agent_handle_core_message(&start->header));
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->message_id, TVLX_MESSAGE_ID_AGENT_START_CAPTURE);
  EXPECT_EQ(r1->message_type, TVLX_MESSAGE_TYPE_RESPONSE);
  EXPECT_EQ(r1->message_seqnum, 7u);
  EXPECT_EQ(r1->message_reserved, 0u);
  tvlx_message_free(r1);

  // This request leaves display_name unfilled. A refusal still comes back as a full response, with
  // the code 9 in message_reserved where the accepted start had 0, so a non-null result alone does
  // not mean success.
  auto* unknown = request<TVLX_START_CAPTURE_REQUEST>(TVLX_MESSAGE_ID_AGENT_START_CAPTURE, 8);
  auto* r2 = reinterpret_cast<__TVLX_MESSAGE_HEADER*>(tvlx_agent_handle_core_message(&unknown->header));
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->message_reserved, 9u);
  tvlx_message_free(r2);

  auto* buffer = request<TVLX_DISPLAY_BUFFER_REQUEST>(TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER, 9);
  buffer->width = 1366;
  buffer->height = 768;
  auto* r3 = reinterpret_cast<TVLX_DISPLAY_BUFFER_RESPONSE*>(tvlx_agent_handle_core_message(&buffer->header));
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(r3->header.message_seqnum, 9u);
  EXPECT_EQ(r3->header.message_length, 36u);
  EXPECT_EQ(r3->frame_info.right, 1366u);
  EXPECT_EQ(r3->frame_info.bottom, 768u);
  tvlx_message_free(&r3->header);

  auto* stop = request<TVLX_STOP_CAPTURE_REQUEST>(TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE, 10);
  auto* r4 = reinterpret_cast<__TVLX_MESSAGE_HEADER*>(tvlx_agent_handle_core_message(&stop->header));
  ASSERT_NE(r4, nullptr);
  EXPECT_EQ(r4->message_id, TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE);
  EXPECT_EQ(r4->message_seqnum, 10u);
  tvlx_message_free(r4);

  // A block too short for its record never reaches the library.
  auto* short_one = tvlx_message_new(40, TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER, TVLX_MESSAGE_TYPE_REQUEST);
  // The dispatcher returns the response's address as an integer, so 0 here is the null that the
  // earlier cases rule out, and there is nothing to free.
  EXPECT_EQ(tvlx_agent_handle_core_message(short_one), 0);

  // Notification 224 runs the library's Init.
  platform::LibraryHandle lib = platform::load_library(TVLX_FAKE_CAPTURE);
  auto inits = reinterpret_cast<int (*)()>(platform::find_symbol(lib, "fake_capture_inits"));
  // The count is compared with its value just before the notification, so any Init run earlier in
  // the process does not disturb the check.
  int before = inits();
  tvlx_agent_handle_core_message(tvlx_message_new(20, TVLX_MESSAGE_ID_AGENT_CAPTURE_INIT, 2));
  EXPECT_EQ(inits(), before + 1);
  // The inits pointer leads into this library, so the handle is released only after its last call.
  platform::free_library(lib);
}

}  // namespace
}  // namespace tvlx::test
