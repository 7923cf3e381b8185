/*
 * Loads the server core library, resolves its exports by name and drives its start-up, event
 * forwards and clean-up. The handle kept in the link state is what ties the functions together: it
 * marks the core as loaded, and the later calls find it there. ServerCoreInitEx comes first;
 * without a handle the other two do nothing.
 */
#include "agent/ui/core_loader.h"

#include <chrono>

#include "agent/link/link_state.h"
#include "agent/link/sender_threads.h"
#include "common/log/logger.h"
#include "platform/files/module_path.h"
#include "platform/process/dynamic_library.h"
#include "server_core/core/server_core_api.h"

using namespace tvlx;

namespace {

constexpr int kAllComponents = -1;
constexpr auto kSenderDrainLimit = std::chrono::seconds(10);

}  // namespace

int ServerCoreInitEx() {
  if (agent::link_core_module() != nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"server_core already loaded");
    return -1;
  }
  std::string path = platform::folder_of(platform::program_path()) + "/libTavolinex_server_core.so";
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tszCoreDllFilePath: %S", path.c_str());
  platform::LibraryHandle core = platform::load_library(path);
  if (core == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"LoadLibrary Error, lastError: 0x%08x", platform::last_library_error());
    return -1;
  }
  // Registered before start-up, so the handle stays set when a later step fails. A second
  // ServerCoreInitEx then returns -1 until ServerCoreCleanupEx has unloaded the library.
  agent::link_set_core_module(core);
  auto init = reinterpret_cast<tvlx_server_core_init_fn>(platform::find_symbol(core, "tvlx_server_core_init"));
  if (init == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"GetProcAddress Error, lastError: 0x%08x",
             platform::last_library_error());
    return -1;
  }
  // No window handle exists here; the core keeps the value and never uses it.
  int ret = init(kAllComponents, 0);
  if (ret != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"tvlx_server_core_init error, ret: %d", ret);
    return ret;
  }
  auto changed = reinterpret_cast<tvlx_server_core_noti_display_changed_fn>(
      platform::find_symbol(core, "tvlx_server_core_noti_display_changed"));
  // This export is optional: without it the failure is logged and start-up still counts as
  // successful.
  if (changed == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
             L"GetProcAddress tvlx_server_core_noti_display_changed Error, lastError: 0x%08x",
             platform::last_library_error());
  } else {
    changed();
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tvlx_server_core_init success, ret: %d", ret);
  return 0;
}

int ServerCoreCleanupEx() {
  platform::LibraryHandle core = agent::link_core_module();
  if (core == nullptr) return 0;
  auto cleanup = reinterpret_cast<tvlx_server_core_cleanup_fn>(platform::find_symbol(core, "tvlx_server_core_cleanup"));
  // Returning here leaves the handle registered and the library loaded, so the core's state is
  // unchanged.
  if (cleanup == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"GetProcAddress tvlx_server_core_cleanup Error, lastError: 0x%08x",
             platform::last_library_error());
    return -1;
  }
  // Our own sender threads leave the core before it is cleaned up.
  if (!agent::sender_threads_drain(kSenderDrainLimit)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"sender threads still running: %d", agent::sender_threads_running());
  }
  cleanup(kAllComponents);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tvlx_server_core_cleanup");
  // The handle is cleared before the library is freed, so that a lookup made afterwards cannot
  // pick up a handle to unloaded code.
  agent::link_set_core_module(nullptr);
  platform::free_library(core);
  return 0;
}

void ServerCoreNotify(const char* export_name, int argument) {
  platform::LibraryHandle core = agent::link_core_module();
  if (core == nullptr) return;
  void* f = platform::find_symbol(core, export_name);
  if (f == nullptr) return;
  // The display export takes no parameters, so it is called through its own type and the argument
  // is dropped. Any other name is called as int(int); an export with a different signature needs a
  // branch of its own here.
  if (std::string_view(export_name) == "tvlx_server_core_noti_display_changed") {
    reinterpret_cast<tvlx_server_core_noti_display_changed_fn>(f)();
  } else {
    reinterpret_cast<int (*)(int)>(f)(argument);
  }
}
