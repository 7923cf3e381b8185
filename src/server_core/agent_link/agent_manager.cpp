/*
 * Finds the agent's exported message function in the running program and calls it with message
 * blocks: on a new thread, on the calling thread, or as a capture request whose response comes
 * back. tvlx_server_core_agent_manager_init publishes the manager that holds the module; the two
 * message senders load it for each block, so they fail before init and after cleanup. Once the
 * export is called the block is the agent's. One that cannot be delivered stays with the caller of
 * a message sender, but is freed by the capture call.
 */
#include "server_core/agent_link/agent_manager.h"

#include <atomic>
#include <new>

#include "common/text/text.h"
#include "platform/files/module_path.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"
#include "server_core/agent_link/sender_threads.h"

namespace {

constexpr char kAgentExport[] = "tvlx_agent_process_message";
// The agent program's file name.
constexpr char kAgentFileName[] = "Tavolinex";

// Cached addresses of the agent's export: one for the sender, one for the
// capture-request call.
std::atomic<tvlx_agent_process_message_fn> g_sender_entry{nullptr};
std::atomic<tvlx_agent_process_message_fn> g_capture_entry{nullptr};

SenderThreads& sender_threads() {
  // Built at first use; C++ lets just one of several threads arriving together construct it.
  static SenderThreads threads;
  return threads;
}

tvlx_agent_process_message_fn find_agent_entry(tvlx::platform::LibraryHandle module) {
  return reinterpret_cast<tvlx_agent_process_message_fn>(
      tvlx::platform::find_symbol(module, kAgentExport));
}

}  // namespace

// Runs when the last shared_ptr goes, so a thread that still holds the manager keeps the module
// loaded past cleanup.
__AGENT_MANAGER::~__AGENT_MANAGER() { tvlx::platform::free_library(agent_module); }

int tvlx_server_core_agent_manager_init() {
  AgentManagerPtr manager;
  try {
    manager = std::make_shared<__AGENT_MANAGER>();
  } catch (const std::bad_alloc&) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"agent_manager allocate failed");
    return -1;
  }
  const std::string module_path = tvlx::platform::program_path();
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tszModulePath: %s", tvlx::text::wide(module_path).c_str());
  // A program at /opt/app/main gives /opt/app/Tavolinex, and a path without a slash gives the bare
  // name. The result is used for the log line alone.
  const auto slash = module_path.find_last_of('/');
  const std::string agent_path =
      (slash == std::string::npos ? std::string() : module_path.substr(0, slash + 1)) + kAgentFileName;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tszCoreDllFilePath: %s", tvlx::text::wide(agent_path).c_str());

  // The agent is the program this library runs in, so its module is the
  // running program whatever its file is called.
  manager->agent_module = tvlx::platform::load_program_module();
  // Published before the check, as a failed load still replaces the old manager.
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.agent_manager, manager);
  if (manager->agent_module == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"LoadLibrary Error, lastError: 0x%08x",
             tvlx::platform::last_library_error());
    return -1;
  }
  const auto entry = find_agent_entry(manager->agent_module);
  // A null is stored too, replacing an address from an earlier init. Init still returns 0 then,
  // because sender_entry looks the export up again when a message comes.
  g_sender_entry.store(entry);
  if (entry == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"GetProcAddress Error, lastError: 0x%08x",
             tvlx::platform::last_library_error());
  }
  return 0;
}

int tvlx_server_core_agent_manager_cleanup() {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"==>");
  const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  if (!manager) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"agent_manager not initialized");
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"<==");
    return -1;
  }
  // Raised before the global pointer is emptied, so threads that hold their own reference can see
  // the end coming, while new loads get null.
  manager->closing.store(1);
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.agent_manager, {});
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"<==");
  return 0;
}

namespace {

// The agent's export for a message, or null (logged) when it cannot be
// called; a failed look-up is tried again for the next message.
tvlx_agent_process_message_fn sender_entry(const __TVLX_MESSAGE_HEADER* block) {
  if (block == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"buffer is not valid");
    return nullptr;
  }
  const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  if (!manager) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"agent is not loaded");
    return nullptr;
  }
  if (manager->agent_module == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"agent dll is not loaded");
    return nullptr;
  }
  const auto entry = g_sender_entry.load();
  if (entry == nullptr) {
    const auto found = find_agent_entry(manager->agent_module);
    if (found == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"GetProcAddress Error, lastError: 0x%08x",
               tvlx::platform::last_library_error());
    }
    g_sender_entry.store(found);
  }
  return entry;
}

}  // namespace

int tvlx_server_core_agent_async_send(__TVLX_MESSAGE_HEADER* block, size_t) {
  const auto entry = sender_entry(block);
  if (entry == nullptr) return -1;
  try {
    // entry and block are copied into the thread's function, which may run after this one has
    // returned. If start throws, no thread took the block and -1 leaves it with the caller.
    sender_threads().start([entry, block] { entry(block); });
  } catch (const std::exception& e) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"failed to start sender thread. ec: %S", e.what());
    return -1;
  }
  return 0;
}

// Here 0 means that the agent has already returned from the message, so the caller moves at the
// agent's pace.
int tvlx_server_core_agent_send_here(__TVLX_MESSAGE_HEADER* block) {
  const auto entry = sender_entry(block);
  if (entry == nullptr) return -1;
  entry(block);
  return 0;
}

// Returns true on every path, so the caller learns of a failure from out alone: it is written only
// after the export was called and must hold a known value beforehand.
bool tvlx_core_process_capture_message(const AgentManagerPtr& manager,
                                       __TVLX_MESSAGE_HEADER* request, intptr_t* out) {
  if (!manager) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"agent is not loaded");
    tvlx_message_free(request);
    return true;
  }
  if (manager->agent_module == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"AgentDll not loaded");
    tvlx_message_free(request);
    return true;
  }
  // The address is cached only once found, so a failed look-up is repeated at the next request. A
  // found one is used in this same call.
  auto entry = g_capture_entry.load();
  if (entry == nullptr) {
    entry = find_agent_entry(manager->agent_module);
    if (entry == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"GetProcAddress Error, lastError: 0x%08x",
               tvlx::platform::last_library_error());
      tvlx_message_free(request);
      return true;
    }
    g_capture_entry.store(entry);
  }
  *out = entry(request);
  return true;
}

void tvlx_server_core_agent_drain_senders() { sender_threads().drain(); }
