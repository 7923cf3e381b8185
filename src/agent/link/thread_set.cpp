#include "agent/link/thread_set.h"

namespace tvlx::agent {

ThreadSet::~ThreadSet() {
  std::lock_guard<std::mutex> hold(state_->lock);
  join_finished_locked();
  for (auto& entry : entries_) entry.thread.detach();
}

void ThreadSet::start(std::function<void()> body) {
  std::lock_guard<std::mutex> hold(state_->lock);
  join_finished_locked();
  entries_.emplace_back();
  Entry& entry = entries_.back();
  try {
    entry.thread = std::thread([state = state_, done = entry.done, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what the body holds goes on this thread, before the set hears of it
      std::lock_guard<std::mutex> hold(state->lock);
      *done = true;
      --state->running;
      state->idle.notify_all();
    });
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  ++state_->running;
}

void ThreadSet::join_finished_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (*it->done) {
      // Its body has returned; the join waits only for the thread's exit,
      // which needs no lock.
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ThreadSet::drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(state_->lock);
  const bool idle = state_->idle.wait_for(hold, limit, [&] { return state_->running == 0; });
  join_finished_locked();
  return idle;
}

int ThreadSet::running() {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->running;
}

}  // namespace tvlx::agent
