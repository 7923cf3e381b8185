// Loading the library points its log at the maker's folder under
// ProgramData and records the library's version. The logger drains itself
// when the library's statics are destroyed, before it is unmapped.
#include "common/logger.h"
#include "common/version.h"
#include "platform/module_path.h"

namespace {

__attribute__((constructor)) void on_process_attach() {
  log_set_path(tvlx::platform::KnownFolder::ProgramData, tvlx::platform::this_module());
  log_write(LOG_LEVEL_CRITICAL, LOG_TYPE_GENERAL, __func__, __LINE__, L"Dll Version : %s",
            CVersion::moduleVersion(tvlx::platform::this_module()).toString().c_str());
}

}  // namespace
