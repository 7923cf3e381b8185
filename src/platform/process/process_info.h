// Identity of the running process and thread, and the local wall-clock time
// as the log lines print it.
#pragma once

#include <cstdint>
#include <string>

namespace tvlx::platform {

uint32_t current_process_id();
uint32_t current_thread_id();

// Full path of a process's program; empty when the process is gone or not ours to see.
std::string process_image_path(uint32_t pid);

// GetProcessVersion: the Windows version a program was built for, from its
// executable's header. Programs here carry no such header: 0, as Windows
// answers for a process it cannot read.
uint32_t process_expected_os_version(uint32_t pid);

struct LocalTime {
  int year, month, day, hour, minute, second, milliseconds;
};
LocalTime local_time_now();

}  // namespace tvlx::platform
