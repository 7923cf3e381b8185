/*
 * Runs one job at a time on its own thread, joining the finished thread before its std::thread
 * object is reused.
 */
#include "agent/ui/background_call.h"

namespace tvlx::agent {

bool BackgroundCall::start(std::function<void()> work) {
  if (running_.load()) return false;
  join();
  running_.store(true);
  thread_ = std::thread([this, work = std::move(work)] {
    work();
    running_.store(false);
  });
  return true;
}

void BackgroundCall::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tvlx::agent
