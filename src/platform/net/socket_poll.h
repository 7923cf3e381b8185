// Waiting for sockets to become readable, in place of WSAPoll.
#pragma once

#include <cstddef>
#include <vector>

namespace tvlx::platform {

// Waits up to `timeout_ms` until one of `descriptors` can be read. Returns
// the number that can (0 on timeout, -1 on an error) and sets `readable`
// (one entry per descriptor; a closed or broken one counts as readable, so
// its owner finds out on reading).
int poll_readable(const std::vector<int>& descriptors, int timeout_ms, std::vector<bool>& readable);

}  // namespace tvlx::platform
