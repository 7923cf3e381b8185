#include "server_core/agent_link/sender_threads.h"

#include <atomic>
#include <memory>

void SenderThreads::start(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  boost::lock_guard<boost::mutex> guard(lock_);
  reap_finished();
  boost::thread thread([body = std::move(body), done] {
    try {
      body();
    } catch (...) {
      // A sender has nobody to report to; the block was handed over.
    }
    done->store(true);
  });
  entries_.push_back(Entry{std::move(thread), std::move(done)});
}

void SenderThreads::reap_finished() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done->load()) {
      // Finished its work; the join only waits for the thread's own exit.
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void SenderThreads::drain() {
  // Threads started while draining are picked up by the next pass; the
  // passes are bounded because clean-up stops every producer first.
  for (int pass = 0; pass < 1000; ++pass) {
    std::list<Entry> taken;
    {
      boost::lock_guard<boost::mutex> guard(lock_);
      taken.swap(entries_);
    }
    if (taken.empty()) return;
    for (auto& entry : taken) {
      if (entry.thread.joinable()) entry.thread.join();
    }
  }
}
