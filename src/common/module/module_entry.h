// The load-time entry of every shared library of the product: points the
// library's log at the maker's folder and writes its version line first.
//
// A library declares one ModuleEntry object in a file that is linked after
// every other object of the library: C++ constructs objects in link order,
// and the entry needs the logger's statics (and any other the library's
// attach code touches) to exist already.
#pragma once

#include "platform/files/known_folders.h"

namespace tvlx {

class ModuleEntry {
 public:
  // The version line is logged under "DllMain", the entry's name on Windows.
  // With `release_log_at_unload` the library's logger is drained when the entry
  // goes, so its thread ends before the library's code is unmapped.
  explicit ModuleEntry(platform::KnownFolder folder, bool release_log_at_unload = false);
  ~ModuleEntry();

  ModuleEntry(const ModuleEntry&) = delete;
  ModuleEntry& operator=(const ModuleEntry&) = delete;

 private:
  bool release_log_at_unload_;
};

}  // namespace tvlx
