#include "platform/system/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace tvlx::platform {

void set_this_thread_name(const char* name) {
  // The kernel keeps 15 bytes and a NUL; a longer name is refused, not cut.
  const std::string kept(name, strnlen(name, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace tvlx::platform
