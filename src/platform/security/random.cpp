#include "platform/security/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace tvlx::platform {

bool random_bytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  // getrandom returns at most 32 MiB per call and may be interrupted; the
  // loop ends because every pass either fills bytes or fails.
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tvlx::platform
