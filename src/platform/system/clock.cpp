/*
 * Keeps one shared clock behind a mutex and implements its real and virtual kinds. get_clock
 * creates the clock on first demand and hands out shared ownership, so set_clock can swap it while
 * another thread still sleeps on the old one.
 */
#include "platform/system/clock.h"

#include <boost/thread/thread.hpp>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tvlx::platform {
namespace {

constinit std::mutex g_lock;
constinit std::shared_ptr<Clock> g_clock;

// Consulted only while no clock is set: at first use, and again after set_clock(nullptr).
std::shared_ptr<Clock> default_clock() {
  const char* mode = std::getenv("TVLX_TEST_CLOCK");
  if (mode != nullptr && std::strcmp(mode, "fast") == 0) return std::make_shared<FastClock>();
  return std::make_shared<RealClock>();
}

}  // namespace

Clock::time_point RealClock::now() const { return std::chrono::steady_clock::now(); }

void RealClock::sleep_for(std::chrono::milliseconds duration) {
  boost::this_thread::sleep_for(boost::chrono::milliseconds(duration.count()));
  boost::this_thread::interruption_point();
}

Clock::time_point FastClock::now() const {
  // After sleeps of 200 and 300 ms, now() is the epoch plus 500 ms.
  return time_point{} + std::chrono::milliseconds(elapsed_ms_.load());
}

void FastClock::sleep_for(std::chrono::milliseconds duration) {
  // Comes before the addition, so an already interrupted thread adds no virtual time.
  boost::this_thread::interruption_point();
  elapsed_ms_ += duration.count();
  boost::this_thread::yield();
  boost::this_thread::interruption_point();
}

std::chrono::milliseconds FastClock::slept() const {
  return std::chrono::milliseconds(elapsed_ms_.load());
}

std::shared_ptr<Clock> get_clock() {
  std::lock_guard lock(g_lock);
  if (!g_clock) g_clock = default_clock();
  return g_clock;
}

void set_clock(std::shared_ptr<Clock> replacement) {
  std::lock_guard lock(g_lock);
  g_clock = std::move(replacement);
}

}  // namespace tvlx::platform
