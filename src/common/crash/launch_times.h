// Launch times of the processes whose crashes this process may report: the
// first time recorded for a process id stays until the process is seen to
// exit. One lock guards every use, as the dump server's client threads and
// the reports share the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::crash {

void record_launch_time(uint32_t pid, const std::string& timestamp);
void forget_launch_time(uint32_t pid);
std::optional<std::string> launch_time(uint32_t pid);

}  // namespace tvlx::crash
