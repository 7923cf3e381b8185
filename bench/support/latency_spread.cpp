/*
 * Sorts its own copy of the times and picks two by index.
 */
#include "bench/support/latency_spread.h"

#include <algorithm>

namespace tvlx::bench {

LatencySpread latency_spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  // Four values give indexes 2 and 3, the upper middle and the largest.
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

}  // namespace tvlx::bench
