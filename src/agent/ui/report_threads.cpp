/*
 * Runs each body on its own detached thread and keeps a locked count that drain waits on until it
 * reaches zero.
 */
#include "agent/ui/report_threads.h"

#include <thread>

namespace tvlx::agent {

void ReportThreads::start(std::function<void()> body) {
  std::shared_ptr<State> state = state_;
  {
    // Counted before the thread exists, so a drain that follows at once cannot miss it.
    std::lock_guard<std::mutex> hold(state->lock);
    ++state->running;
  }
  try {
    std::thread([state, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> hold(state->lock);
      --state->running;
      state->idle.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(state->lock);
    --state->running;
    throw;
  }
}

bool ReportThreads::drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(state_->lock);
  return state_->idle.wait_for(hold, limit, [&] { return state_->running == 0; });
}

}  // namespace tvlx::agent
