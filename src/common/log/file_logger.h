// HNFileLogger: the one worker thread of a module's logger, and the file
// side of logging (rotation between the two files, UTF-16LE with a BOM).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <string>

class HNFileLogger {
 public:
  HNFileLogger();
  ~HNFileLogger();
  HNFileLogger(const HNFileLogger&) = delete;
  HNFileLogger& operator=(const HNFileLogger&) = delete;

  // Queues a task on the worker; tasks run one at a time in posting order.
  template <typename Task>
  void post(Task&& task) {
    boost::asio::post(*io_, std::forward<Task>(task));
  }

  // Lets the worker finish the queued lines, then joins it. Joining from the
  // worker itself raises boost's thread-resource error.
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // Shared with the worker, which a logger dropped on its own thread leaves running.
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  std::shared_ptr<WorkGuard> work_;
  std::shared_ptr<boost::thread> worker_;
};

namespace tvlx::log_file {

constexpr uint64_t kMaxFileSize = 0xA00000;  // 10 MiB

// The two files that take turns: `path` with "_0" / "_1" before its last dot.
std::string rotated_name(const std::string& path, int index);

// The file the next line goes to, emptied first when both files are full.
std::string choose_rotated_file(const std::string& path);

// Appends one line (UTF-16LE, no terminator added) to the current file,
// starting a new file with the byte-order mark. False when it cannot be written.
bool write_line(const std::string& path, const std::u16string& line);

}  // namespace tvlx::log_file
