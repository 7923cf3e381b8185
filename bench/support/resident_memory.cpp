/*
 * Scales the second field of statm, a page count, to MiB; if the file can't be read the result is
 * 0.
 */
#include "bench/support/resident_memory.h"

#include <unistd.h>

#include <fstream>

namespace tvlx::bench {

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace tvlx::bench
