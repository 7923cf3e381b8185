// The error reports' threads: one per alert, detached so that a finished
// one leaves nothing behind, and counted so that shut-down waits for the
// last.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tvlx::agent {

class ReportThreads {
 public:
  ReportThreads() : state_(std::make_shared<State>()) {}
  void start(std::function<void()> body);
  // False when `limit` ran out with threads still running.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct State {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
  };
  // Shared with the threads, so one that outlives a timed-out drain is safe.
  std::shared_ptr<State> state_;
};

}  // namespace tvlx::agent
