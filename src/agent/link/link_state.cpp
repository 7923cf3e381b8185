/*
 * Keeps three process-wide atomics behind plain functions, so threads share them without a lock.
 * The message entry is looked up in the module on the first request and reused from then on.
 */
#include "agent/link/link_state.h"

#include <atomic>

namespace tvlx::agent {
namespace {

std::atomic<platform::LibraryHandle> g_core_module{nullptr};
std::atomic<WindowTarget*> g_window{nullptr};
// Never cleared: two threads that race resolve the same address.
std::atomic<tvlx_core_process_message_fn> g_core_entry{nullptr};

}  // namespace

void link_set_core_module(platform::LibraryHandle module) {
  g_core_module.store(module);
  // The cached address points into the library, so it goes with the module. A non-null module
  // leaves the cache alone: a swap has to pass through null.
  if (module == nullptr) g_core_entry.store(nullptr);
}

platform::LibraryHandle link_core_module() { return g_core_module.load(); }

void link_set_window(WindowTarget* window) { g_window.store(window); }

WindowTarget* link_window() { return g_window.load(); }

tvlx_core_process_message_fn link_core_entry() {
  tvlx_core_process_message_fn entry = g_core_entry.load();
  if (entry != nullptr) return entry;
  platform::LibraryHandle module = g_core_module.load();
  if (module == nullptr) return nullptr;
  entry = reinterpret_cast<tvlx_core_process_message_fn>(platform::find_symbol(module, "tvlx_core_process_message"));
  g_core_entry.store(entry);
  return entry;
}

}  // namespace tvlx::agent
