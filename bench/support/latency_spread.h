// The median and 99th percentile of a set of per-frame times.
#pragma once

#include <vector>

namespace tvlx::bench {

struct LatencySpread {
  double median = 0;
  double p99 = 0;
};

// Zeros for no values.
LatencySpread latency_spread(std::vector<double> values);

}  // namespace tvlx::bench
