// The agent link's sender threads. Each message goes out on a thread of its
// own that nobody waits for; the threads are still tracked, so clean-up can
// wait for the last of them before the library is unloaded.
#pragma once

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <functional>
#include <list>

class SenderThreads {
 public:
  SenderThreads() = default;
  SenderThreads(const SenderThreads&) = delete;
  SenderThreads& operator=(const SenderThreads&) = delete;
  ~SenderThreads() { drain(); }

  // Starts `body` on a new thread; throws boost::thread_resource_error when
  // no thread can be created.
  void start(std::function<void()> body);
  // Returns once every thread started so far has ended.
  void drain();

 private:
  struct Entry {
    boost::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads that have finished; called with lock_ held.
  void reap_finished();

  boost::mutex lock_;
  std::list<Entry> entries_;
};
