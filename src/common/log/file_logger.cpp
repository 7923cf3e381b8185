/*
 * Runs a logger's tasks on one worker thread and appends log lines to a pair of files. The worker
 * serves an io_context that a work guard keeps alive until stop() releases it. write_line picks
 * the file anew for each line through choose_rotated_file, so rotation needs no state in memory.
 */
#include "common/log/file_logger.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <fstream>

#include "platform/system/thread_name.h"

namespace fs = std::filesystem;

// Without the guard, run() would return as soon as the queue was empty. The thread captures the
// shared io_context and not this, so it can outlive the logger.
HNFileLogger::HNFileLogger()
    : work_(std::make_shared<WorkGuard>(io_->get_executor())),
      worker_(std::make_shared<boost::thread>([io = io_] {
        // It lives as long as its module's logger, and is known by name.
        tvlx::platform::set_this_thread_name("tvlx_log");
        boost::system::error_code ec;
        io->run(ec);
        if (ec) throw boost::system::system_error(ec);
      })) {}

HNFileLogger::~HNFileLogger() {
  try {
    stop();
  } catch (...) {
    // A logger dropped on its own thread cannot join itself; let it run out.
    if (worker_) worker_->detach();
  }
}

void HNFileLogger::stop() {
  // The guard must go before the join, or run() would not return and the join would wait forever.
  // A repeated stop() finds both pointers empty and does nothing.
  work_.reset();
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
}

namespace tvlx::log_file {
namespace {

struct FileState {
  bool exists = false;
  uint64_t size = 0;
  fs::file_time_type written{};
};

// A missing or unreadable file yields the default state: not existing, size 0.
FileState state_of(const std::string& name) {
  std::error_code ec;
  FileState s;
  s.size = fs::file_size(name, ec);
  if (ec) return {};
  s.exists = true;
  s.written = fs::last_write_time(name, ec);
  return s;
}

}  // namespace

// "/l.d/app.log" with index 0 gives "/l.d/app_0.log", and "/l.d/app" gives "/l.d/app_0", as a dot
// in a folder name does not count.
std::string rotated_name(const std::string& path, int index) {
  const std::string suffix = index == 0 ? "_0" : "_1";
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string choose_rotated_file(const std::string& path) {
  const std::string f0 = rotated_name(path, 0);
  const std::string f1 = rotated_name(path, 1);
  const FileState s0 = state_of(f0);
  if (!s0.exists) return f0;
  const FileState s1 = state_of(f1);
  // With the first file at 10 MiB and the second at 3 MiB the second is chosen; a missing second
  // file has size 0 and is chosen too.
  std::string chosen = (s0.size >= kMaxFileSize && s1.size < s0.size) ? f1 : f0;
  if (s0.size >= kMaxFileSize && s1.size >= kMaxFileSize) {
    // Both full: the older one is emptied and becomes current (F0 on a tie).
    chosen = s1.written < s0.written ? f1 : f0;
    std::error_code ec;
    fs::remove(chosen, ec);
  }
  return chosen;
}

bool write_line(const std::string& path, const std::u16string& line) {
  const std::string name = choose_rotated_file(path);
  // The size was checked before this line, so a file may pass the limit by the last line written
  // to it.
  std::ofstream out(name, std::ios::binary | std::ios::app);
  if (!out) return false;
  std::string bytes;
  bytes.reserve(line.size() * 2 + 2);
  auto put = [&bytes](char16_t c) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  };
  out.seekp(0, std::ios::end);
  // After the seek to the end, position 0 means a new or emptied file.
  if (out.tellp() == 0) put(u'\uFEFF');
  for (char16_t c : line) put(c);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test after it covers the late write errors too.
  out.close();
  return !out.fail();
}

}  // namespace tvlx::log_file
