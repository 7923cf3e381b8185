// Random bytes from the system generator (the analogue of BCryptGenRandom).
#pragma once

#include <cstddef>

namespace tvlx::platform {

// Fills `out` with `size` bytes from the kernel's generator; false when it
// cannot (the output is then unspecified).
bool random_bytes(void* out, size_t size);

}  // namespace tvlx::platform
