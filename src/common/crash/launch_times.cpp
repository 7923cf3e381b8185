/*
 * Keeps one launch timestamp per process id in a table whose every access is made under the same
 * lock.
 */
#include "common/crash/launch_times.h"

#include <mutex>
#include <unordered_map>

namespace tvlx::crash {
namespace {

std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<uint32_t, std::string>& table() {
  static std::unordered_map<uint32_t, std::string> times;
  return times;
}

}  // namespace

void record_launch_time(uint32_t pid, const std::string& timestamp) {
  std::lock_guard<std::mutex> lock(table_lock());
  // emplace keeps the first time noted for an id; later calls change nothing until
  // forget_launch_time removes the entry.
  table().emplace(pid, timestamp);
}

void forget_launch_time(uint32_t pid) {
  std::lock_guard<std::mutex> lock(table_lock());
  table().erase(pid);
}

std::optional<std::string> launch_time(uint32_t pid) {
  std::lock_guard<std::mutex> lock(table_lock());
  const auto it = table().find(pid);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

}  // namespace tvlx::crash
