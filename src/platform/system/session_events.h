// The end of the user's session, in place of WM_QUERYENDSESSION: the
// session manager (or a user) ends the program with SIGTERM, SIGHUP or
// SIGINT. The signals are blocked in every thread and taken by one watcher
// thread, which hands them on as the session's logoff.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace tvlx::platform {

class SessionEndWatcher {
 public:
  // Blocks the signals for the calling thread and the threads it starts
  // afterwards: call before any other thread exists.
  static void block_signals();

  explicit SessionEndWatcher(std::function<void()> on_session_end);
  ~SessionEndWatcher();
  void start();
  void stop();
  void join();

 private:
  void run();
  std::function<void()> on_end_;
  std::thread thread_;
  int wake_[2] = {-1, -1};
};

}  // namespace tvlx::platform
