#include "common/module/module_entry.h"

#include "common/log/logger.h"
#include "common/version/version.h"
#include "platform/files/module_path.h"

namespace tvlx {

ModuleEntry::ModuleEntry(platform::KnownFolder folder, bool release_log_at_unload)
    : release_log_at_unload_(release_log_at_unload) {
  // The module is the one this code is linked into: each library has its copy.
  const auto self = platform::this_module();
  log_set_path(folder, self);
  log_write(LOG_LEVEL_CRITICAL, LOG_TYPE_GENERAL, "DllMain", __LINE__, L"Dll Version : %s",
            CVersion::moduleVersion(self).toString().c_str());
}

ModuleEntry::~ModuleEntry() {
  if (release_log_at_unload_) log_release();
}

}  // namespace tvlx
