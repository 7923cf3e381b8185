// The resident memory of this process, as the kernel counts it.
#pragma once

namespace tvlx::bench {

// Resident set size in MiB (from /proc/self/statm).
double resident_mb();

}  // namespace tvlx::bench
