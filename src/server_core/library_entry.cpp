// The library's load-time entry: where the log goes, and the version line.
#include "common/version.h"
#include "server_core/core_log.h"
#include "server_core/global_context.h"

namespace {

struct LibraryEntry {
  LibraryEntry() {
    const auto self = tvlx::platform::this_module();
    log_set_path(tvlx::platform::KnownFolder::ProgramData, self);
    const CVersion version = CVersion::moduleVersion(self);
    log_write(LOG_LEVEL_CRITICAL, LOG_TYPE_GENERAL, "DllMain", __LINE__, L"Dll Version : %s",
              version.toString().c_str());
  }
};

// Runs at load, once the library's other static objects exist (this file
// is linked last; GLOBAL_CONTEXT is also constructed with a higher priority).
LibraryEntry g_library_entry;

}  // namespace
