// Threads that nobody waits for one by one but that are all joined before
// what they run in goes away: a finished thread is joined by the next start
// or drain, and a drain joins the rest once they finish. No thread of the
// set is left running (or exiting) when a drain returns true.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tvlx::agent {

class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  // Joins the finished threads; one still running then (a drain that gave
  // up) is let go, touching only the state it shares with the set.
  ~ThreadSet();

  // Runs `body` on a new thread; throws std::system_error when no thread
  // can be made.
  void start(std::function<void()> body);
  // Waits up to `limit` for every thread to finish and joins them; false
  // when some still run (those stay in the set).
  bool drain(std::chrono::milliseconds limit);
  int running();

 private:
  struct State {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
  };
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);  // under the state's lock; shared with the thread
  };
  // Joins the entries whose body has returned; called with the state's lock held.
  void join_finished_locked();

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::list<Entry> entries_;  // under the state's lock
};

}  // namespace tvlx::agent
