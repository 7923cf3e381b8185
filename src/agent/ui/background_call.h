// One piece of slow work at a time on a thread of its own (a network check,
// the Wi-Fi name), so that the UI thread never waits for it. The work hands
// its result to the window by posting; join() before the window goes.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tvlx::agent {

class BackgroundCall {
 public:
  BackgroundCall() = default;
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;
  ~BackgroundCall() { join(); }

  // False (and nothing started) while the previous work still runs.
  bool start(std::function<void()> work);
  void join();

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace tvlx::agent
