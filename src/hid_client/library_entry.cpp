// The library's attach and detach: the log goes to the maker's folder under
// ProgramData and starts with the library's own version.
#include "common/logger.h"
#include "common/version.h"
#include "hid_client/driver_manager.h"
#include "platform/module_path.h"

namespace {

__attribute__((constructor)) void library_attach() {
  log_set_path(tvlx::platform::KnownFolder::ProgramData, tvlx::platform::this_module());
  HIDLIB_LOG(LOG_LEVEL_CRITICAL, LOG_TYPE_GENERAL, L"Dll Version : %s",
             CVersion::moduleVersion(tvlx::platform::this_module()).toString().c_str());
}

// The logger's thread ends before the library's code can be unmapped.
__attribute__((destructor)) void library_detach() { log_release(); }

}  // namespace
