// The one clock of the product: every sleep, timer and timed wait asks it,
// so tests can run long retry sequences without waiting.
//
// A process started with TVLX_TEST_CLOCK=fast uses a virtual clock in every
// module: sleeping advances virtual time at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace tvlx::platform {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // An interruption point for boost threads, before and after the wait.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// Real time; sleeps are interruptible in boost threads.
class RealClock final : public Clock {
 public:
  time_point now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// Virtual time: sleep_for advances now() and returns at once (after giving
// other threads a turn). Thread-safe.
class FastClock final : public Clock {
 public:
  time_point now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  // Total virtual time slept so far.
  std::chrono::milliseconds slept() const;

 private:
  std::atomic<long long> elapsed_ms_{0};
};

// Held by the caller for the length of its use, so a replacement never frees
// a clock in use.
std::shared_ptr<Clock> get_clock();
// Replaces this module copy's clock (tests); null restores the default.
void set_clock(std::shared_ptr<Clock> replacement);

inline void sleep_for(std::chrono::milliseconds duration) { get_clock()->sleep_for(duration); }

}  // namespace tvlx::platform
