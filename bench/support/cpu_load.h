// A CPU load of the benchmark's own beside what it measures: busy child
// processes, each ended when the load is destroyed and at the latest when
// its time limit passes (so none outlives a benchmark that died).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace tvlx::bench {

class CpuLoad {
 public:
  // Starts `processes` busy children. Fork before the process starts any
  // thread: a child only spins and ends.
  CpuLoad(unsigned processes, std::chrono::seconds limit);
  ~CpuLoad();
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

  size_t running() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

}  // namespace tvlx::bench
