// Loading the library points its log at the maker's folder under
// ProgramData and records the library's version. The logger drains itself
// when the library's statics are destroyed, before it is unmapped.
#include "common/module/module_entry.h"

namespace {
tvlx::ModuleEntry g_library_entry{tvlx::platform::KnownFolder::ProgramData};
}  // namespace
