/*
 * Plays the agent's side of the core's boundary: the exported function takes each message from the
 * core, and CoreLibrary loads the core and calls its exports by name. A message is counted in,
 * delayed if a test asked for it, copied, answered, freed and then appended to a shared list,
 * after which waiting tests are woken. g_lock guards that list, the responder and the call counts,
 * while the delay is atomic and read without it.
 */
#include "tests/support/agent_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <atomic>
#include <stdexcept>

#include "common/messages/agent_messages.h"
#include "platform/files/module_path.h"

namespace tvlx::test {
namespace {

std::mutex g_lock;
std::condition_variable g_arrived;
std::vector<AgentMessage> g_messages;
CaptureResponder g_responder;
std::atomic<long long> g_delay_ms{0};
// Per message id: how many calls are in the export now, and the most at once.
std::map<uint16_t, std::pair<size_t, size_t>> g_in_export;

intptr_t default_capture_response(const __TVLX_MESSAGE_HEADER& request) {
  const size_t size = request.message_id == TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER
                          ? sizeof(TVLX_DISPLAY_BUFFER_RESPONSE)
                          : sizeof(TVLX_CAPTURE_RESPONSE);
  __TVLX_MESSAGE_HEADER* r = tvlx_message_new(size, request.message_id, TVLX_MESSAGE_TYPE_RESPONSE);
  r->message_seqnum = request.message_seqnum;
  return reinterpret_cast<intptr_t>(r);
}

}  // namespace

std::vector<AgentMessage> agent_messages() {
  std::lock_guard lock(g_lock);
  return g_messages;
}

void clear_agent_messages() {
  std::lock_guard lock(g_lock);
  g_messages.clear();
  // Calls still inside the export carry over: with 2 running and a peak of 5, the peak restarts at
  // 2 rather than 0, and their later decrements still match.
  for (auto& [id, counts] : g_in_export) counts.second = counts.first;
}

size_t agent_most_at_once(uint16_t message_id) {
  std::lock_guard lock(g_lock);
  const auto found = g_in_export.find(message_id);
  return found == g_in_export.end() ? 0 : found->second.second;
}

bool wait_for_agent_messages(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_lock);
  // The condition is tested before the first sleep and after each wake, so messages already
  // recorded count and a spurious wake does not end the wait. The count is a total since the last
  // clear, not a number of new arrivals.
  return g_arrived.wait_for(lock, limit, [&] { return g_messages.size() >= count; });
}

void set_agent_delay(std::chrono::milliseconds delay) { g_delay_ms = delay.count(); }

void set_capture_responder(CaptureResponder responder) {
  std::lock_guard lock(g_lock);
  g_responder = std::move(responder);
}

CoreLibrary::CoreLibrary() {
  handle_ = dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the core: ") + dlerror());
}

CoreLibrary::~CoreLibrary() { unload(); }

std::string CoreLibrary::path() {
  return platform::folder_of(platform::program_path()) + "/libTavolinex_server_core.so";
}

bool CoreLibrary::unload() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  // RTLD_NOLOAD loads nothing: it gives a handle only if the library is still resident, for
  // example through another reference. That handle is a reference too, so it is closed again
  // before false is returned.
  void* still = dlopen(path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (still == nullptr) return true;
  dlclose(still);
  return false;
}

void* CoreLibrary::find(const char* name) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return address;
}

int CoreLibrary::init(int flags) const {
  return symbol<int (*)(int, int)>("tvlx_server_core_init")(flags, 0);
}

void CoreLibrary::cleanup(int flags) const {
  symbol<void (*)(int)>("tvlx_server_core_cleanup")(flags);
}

int CoreLibrary::process_message(__TVLX_MESSAGE_HEADER* message) const {
  return symbol<int (*)(__TVLX_MESSAGE_HEADER*)>("tvlx_core_process_message")(message);
}

__GLOBAL_CONTEXT& CoreLibrary::context() const {
  // This getter has C++ linkage, so it is looked up by its mangled name: 28 is the length of the
  // function name and the final v means no parameters. Renaming it or changing its parameters
  // changes this string.
  return symbol<__GLOBAL_CONTEXT& (*)()>("_Z28tvlx_server_core_get_contextv")();
}

}  // namespace tvlx::test

// The agent's export: records the message, answers capture requests, and
// frees the block as the agent does.
extern "C" __attribute__((visibility("default"))) intptr_t tvlx_agent_process_message(
    __TVLX_MESSAGE_HEADER* message) {
  using namespace tvlx::test;
  if (message == nullptr) return 0;
  const uint16_t id = message->message_id;
  {
    std::lock_guard lock(g_lock);
    auto& [now, most] = g_in_export[id];
    // Counted before the delay, so overlapping calls show: if two enter before either leaves, the
    // peak becomes 2 and stays there after both are gone.
    most = std::max(most, ++now);
  }
  if (const long long delay = g_delay_ms.load(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  AgentMessage record{*message, {}};
  const auto* bytes = reinterpret_cast<const uint8_t*>(message);
  // message_length counts only the bytes after the header, so both sizes are added to copy the
  // whole block.
  record.block.assign(bytes, bytes + sizeof(__TVLX_MESSAGE_HEADER) + message->message_length);
  intptr_t result = 0;
  const bool capture = message->message_type == TVLX_MESSAGE_TYPE_REQUEST &&
                       (message->message_id == TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER ||
                        message->message_id == TVLX_MESSAGE_ID_AGENT_START_CAPTURE ||
                        message->message_id == TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE);
  // Copied under the lock but called outside it, so a responder may itself use the helpers that
  // take g_lock, and a slow one does not hold up other messages.
  CaptureResponder responder;
  {
    std::lock_guard lock(g_lock);
    responder = g_responder;
  }
  if (capture) result = responder ? responder(*message) : default_capture_response(*message);
  // The message belongs to this function and ends here; the record holds a full copy, and the id
  // was saved earlier for the count below.
  tvlx_message_free(message);
  {
    std::lock_guard lock(g_lock);
    // Appended last, so a message that a waiting test sees has already been answered and freed.
    // The list is therefore in order of completion, which can differ from order of arrival when
    // calls overlap.
    g_messages.push_back(std::move(record));
    --g_in_export[id].first;
  }
  g_arrived.notify_all();
  return result;
}
