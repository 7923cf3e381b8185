// The library's attach and detach: the log goes to the maker's folder under
// ProgramData; the logger's thread ends before the code is unmapped.
#include "common/module/module_entry.h"

namespace {
tvlx::ModuleEntry g_library_entry{tvlx::platform::KnownFolder::ProgramData,
                                  /*release_log_at_unload=*/true};
}  // namespace
