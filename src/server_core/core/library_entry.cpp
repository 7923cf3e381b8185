// The library's load-time entry: where the log goes, and the version line.
// Linked last (see module_entry.h); GLOBAL_CONTEXT is constructed with a
// higher priority.
#include "common/module/module_entry.h"

namespace {
tvlx::ModuleEntry g_library_entry{tvlx::platform::KnownFolder::ProgramData};
}  // namespace
