/*
 * Reads process and thread identity from the kernel, program paths from the exe links in procfs,
 * and the system clock split into local calendar fields. The functions share no state and need no
 * order of calls.
 */
#include "platform/process/process_info.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace tvlx::platform {

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

uint32_t current_thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

LocalTime local_time_now() {
  const auto now = std::chrono::system_clock::now();
  // The part below a full second, 0 to 999: 1700000000123 ms since the epoch leaves 123.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

}  // namespace tvlx::platform

namespace tvlx::platform {

std::string process_image_path(uint32_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating null, so the returned length bounds the string; a failure (-1)
  // becomes an empty path.
  const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

uint32_t process_expected_os_version(uint32_t) { return 0; }

}  // namespace tvlx::platform
