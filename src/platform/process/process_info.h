// Identity of the running process and thread, and the local wall-clock time
// as the log lines print it.
#pragma once

#include <cstdint>

namespace tvlx::platform {

uint32_t current_process_id();
uint32_t current_thread_id();

struct LocalTime {
  int year, month, day, hour, minute, second, milliseconds;
};
LocalTime local_time_now();

}  // namespace tvlx::platform
