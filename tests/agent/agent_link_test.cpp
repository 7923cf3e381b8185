// The agent's side of the agent link: every core message as its window
// message and copy, against blocks built independently (link_blocks.py);
// the senders' blocks and results; the capture requests through the capture
// library (tvlx_agent_capture_tests) or without it.
#include <cstring>
#include <mutex>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "agent/link/agent_dispatch.h"
#include "agent/link/agent_send.h"
#include "agent/link/link_state.h"
#include "agent/link/sender_threads.h"
#include "agent/link/touch_end.h"
#include "common/messages/agent_messages.h"
#include "platform/process/process.h"

namespace tvlx::test {
namespace {

using agent::WindowMessage;

// Feeds blocks to the agent's link and compares what comes out with data from a Python script,
// whose JSON holds "cases" (an input block and the window messages expected from it) and "sent"
// (the blocks the senders should build). Incoming blocks pass through
// tvlx_agent_handle_core_message to the recording window, which keeps the posts until the test
// takes them. Outgoing blocks go to a fake core library, and the test takes them back from there.
// Window and core module are state shared across the link, so the tests that set them put back
// null at their end. The cursor test runs on lambdas alone.
class RecordingWindow : public agent::WindowTarget {
 public:
  // The lock lets a post from another thread coincide with take() without damaging the list.
  void post(WindowMessage m) override {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back(std::move(m));
  }
  std::vector<WindowMessage> take() {
    std::lock_guard<std::mutex> hold(lock_);
    // Returns the messages and leaves an empty list in one step, so a case in the loop below sees
    // its own posts and none of the previous case's.
    return std::exchange(posted_, {});
  }

 private:
  std::mutex lock_;
  std::vector<WindowMessage> posted_;
};

// Output that is no JSON object parses to an empty one, and the loop over "cases" would then run
// zero times; the exit code check is what shows a failed script.
QJsonObject python_blocks() {
  platform::ProcessOptions options;
  options.executable = TVLX_PYTHON;
  options.args = {TVLX_LINK_BLOCKS};
  platform::ProcessResult r = platform::run_process(options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

// Turns hex text into bytes: "0a14" gives {10, 20}. A value that is not a string gives an empty
// vector.
std::vector<uint8_t> bytes(const QJsonValue& hex) {
  QByteArray raw = QByteArray::fromHex(hex.toString().toLatin1());
  return {raw.begin(), raw.end()};
}

// The copy covers the header too, so the handler sees the sizes and ids the script wrote. The
// handler frees what it gets, hence a new allocation for every call.
__TVLX_MESSAGE_HEADER* heap_block(const std::vector<uint8_t>& data) {
  auto* m = tvlx_message_alloc(data.size());
  std::memcpy(m, data.data(), data.size());
  return m;
}

TEST(AgentLink, EveryCoreMessageReachesTheWindowAsSpecifiedCopies) {
  QJsonObject blocks = python_blocks();
  RecordingWindow window;
  for (const QJsonValue& v : blocks.value("cases").toArray()) {
    QJsonObject c = v.toObject();
    SCOPED_TRACE(c.value("name").toString().toStdString());
    // A case without a window runs with null set. Nothing can reach the recorder then, so its
    // "posts" list has to be empty.
    agent::link_set_window(c.value("window").toBool() ? &window : nullptr);
    // The agent takes the block and frees it (AddressSanitizer checks that).
    EXPECT_EQ(tvlx_agent_handle_core_message(heap_block(bytes(c.value("block")))), 0);
    std::vector<WindowMessage> posted = window.take();
    QJsonArray expected = c.value("posts").toArray();
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(posted.size(), static_cast<size_t>(expected.size()));
    for (size_t i = 0; i < posted.size(); ++i) {
      QJsonObject e = expected[static_cast<qsizetype>(i)].toObject();
      EXPECT_EQ(posted[i].message, static_cast<uint32_t>(e.value("message").toInt()));
      EXPECT_EQ(posted[i].wparam, static_cast<uintptr_t>(e.value("wparam").toInt()));
      EXPECT_EQ(posted[i].lparam, static_cast<intptr_t>(e.value("lparam").toInt()));
      // Null in the JSON demands a message without a copy. A missing key is undefined in Qt, not
      // null, and would demand a copy that is present but empty.
      if (e.value("copy").isNull()) {
        EXPECT_EQ(posted[i].copy, nullptr);
      } else {
        ASSERT_NE(posted[i].copy, nullptr);
        EXPECT_EQ(*posted[i].copy, bytes(e.value("copy")));
      }
    }
  }
  // The window is a local of this test, so the link has to let go of it before it is destroyed.
  agent::link_set_window(nullptr);
  EXPECT_EQ(tvlx_agent_handle_core_message(nullptr), 0);
}

using take_fn = size_t (*)(std::vector<std::vector<uint8_t>>*);

TEST(AgentLink, SendersHandTheCoreExactlyTheseBlocks) {
  QJsonObject sent = python_blocks().value("sent").toObject();
  // No core: nothing is sent, the block is freed, and the FAQ sender builds none.
  auto* orphan = tvlx_message_new(20, TVLX_MESSAGE_ID_AGENT_START, TVLX_MESSAGE_TYPE_NOTIFICATION);
  // These calls come before a core module is set, as the result 9 depends on that. A null block is
  // told apart by 4 even without a core.
  EXPECT_EQ(tvlx_server_agent_async_send(orphan), 9);
  EXPECT_EQ(tvlx_server_agent_async_send(nullptr), 4);
  EXPECT_EQ(tvlx_server_agent_send_faq_clicked_analytics_notification(), 9);

  platform::LibraryHandle core = platform::load_library(TVLX_FAKE_CORE);
  ASSERT_NE(core, nullptr);
  auto take = reinterpret_cast<take_fn>(platform::find_symbol(core, "fake_core_take"));
  agent::link_set_core_module(core);
  EXPECT_EQ(tvlx_server_agent_send_get_display_request(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"), 0);
  // The sender returns before its thread has delivered the block. Draining after each send fixes
  // the order that got[0] to got[2] are checked in.
  ASSERT_TRUE(agent::sender_threads_drain(std::chrono::seconds(10)));
  EXPECT_EQ(tvlx_server_agent_send_faq_clicked_analytics_notification(), 0);
  ASSERT_TRUE(agent::sender_threads_drain(std::chrono::seconds(10)));
  EXPECT_EQ(tvlx_server_agent_send_agent_start_notification(), 0);
  ASSERT_TRUE(agent::sender_threads_drain(std::chrono::seconds(10)));
  auto* exit = tvlx_message_new(20, TVLX_MESSAGE_ID_AGENT_EXIT, TVLX_MESSAGE_TYPE_NOTIFICATION);
  // No drain follows: a synchronous send must have delivered its block by the time it returns.
  EXPECT_EQ(tvlx_server_agent_sync_send(exit), 0);
  std::vector<std::vector<uint8_t>> got;
  take(&got);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], bytes(sent.value("get_display_list")));
  EXPECT_EQ(got[1], bytes(sent.value("faq_clicked")));
  EXPECT_EQ(got[2], bytes(sent.value("agent_start")));
  EXPECT_EQ(got[3].size(), 20u);
  EXPECT_EQ(reinterpret_cast<const __TVLX_MESSAGE_HEADER*>(got[3].data())->message_id, TVLX_MESSAGE_ID_AGENT_EXIT);

  // Many at once, each on its own thread, none lost.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tvlx_server_agent_send_agent_start_notification(), 0);
  // Without the wait, the take could come before the last threads have delivered and count fewer
  // than 64.
  ASSERT_TRUE(agent::sender_threads_drain(std::chrono::seconds(10)));
  take(&got);
  // 64 and not 68: the four blocks taken earlier must not show up again.
  EXPECT_EQ(got.size(), 64u);

  // A core without the entry: -1, the block freed.
  agent::link_set_core_module(nullptr);
  platform::LibraryHandle other = platform::load_library(TVLX_FAKE_CAPTURE);
  ASSERT_NE(other, nullptr);
  agent::link_set_core_module(other);
  EXPECT_EQ(tvlx_server_agent_async_send(tvlx_message_new(20, 201, 2)), -1);
  // Cleared before the libraries are unloaded, so that the link holds no handle to a library that
  // is gone.
  agent::link_set_core_module(nullptr);
  platform::free_library(other);
  platform::free_library(core);
}

TEST(AgentLink, CaptureRequestsWithoutTheCaptureLibraryGetNoResponse) {
  for (uint16_t id : {TVLX_MESSAGE_ID_AGENT_START_CAPTURE, TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER,
                      TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE}) {
    auto* request = tvlx_message_new(sizeof(TVLX_DISPLAY_BUFFER_REQUEST), id, TVLX_MESSAGE_TYPE_REQUEST);
    // The 0 says that the message was accepted, not that anything was captured.
    EXPECT_EQ(tvlx_agent_handle_core_message(request), 0) << id;
  }
  auto* init = tvlx_message_new(20, TVLX_MESSAGE_ID_AGENT_CAPTURE_INIT, TVLX_MESSAGE_TYPE_NOTIFICATION);
  EXPECT_EQ(tvlx_agent_handle_core_message(init), 0);
}

TEST(TouchEnd, NudgesTheCursorOnlyWhileItIsSuppressed) {
  // flags are the answers to successive looks at the cursor, with nullopt for a failed look; looks
  // and moves are the counts expected.
  struct Case {
    std::vector<std::optional<uint32_t>> flags;
    size_t looks;
    size_t moves;
  };
  const Case cases[] = {
      {{1}, 1, 0},                                         // showing: nothing to do
      {{2}, 1, 10},                                        // suppressed: ten moves
      {{0, 0, std::nullopt, 7, 2}, 5, 10},                 // hidden, failed, unknown, then suppressed
      {std::vector<std::optional<uint32_t>>(12, 0), 10, 0},  // never shows: ten looks, no moves
  };
  for (const Case& c : cases) {
    size_t looks = 0;
    std::vector<platform::RelativeMove> sent;
    auto moves = agent::restore_cursor_after_touch(
        {[](std::chrono::milliseconds d) { EXPECT_EQ(d.count(), 10); },
         [&] { return c.flags[std::min(looks++, c.flags.size() - 1)]; },
         [&](const std::vector<platform::RelativeMove>& m) {
           sent = m;
           // Reports every move as accepted.
           return static_cast<uint32_t>(m.size());
         }});
    EXPECT_EQ(looks, c.looks);
    EXPECT_EQ(sent.size(), c.moves);
    int dx = 0;
    for (const auto& m : sent) {
      // Steps of one pixel that add up to zero: ten moves must be five to one side and five back.
      dx += m.dx;
      EXPECT_EQ(m.dy, 0);
      EXPECT_EQ(std::abs(m.dx), 1);
    }
    EXPECT_EQ(dx, 0) << "the cursor ends where it was";
    EXPECT_EQ(moves.size(), c.moves);
  }
}

}  // namespace
}  // namespace tvlx::test
