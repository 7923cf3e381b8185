#include "server_core/core/sleep.h"

#include <boost/thread/thread.hpp>
#include <chrono>

#include "platform/system/clock.h"

void tvlx_server_core_sleep_ms(int ms) {
  tvlx::platform::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
}

void thread_sleep_us(uint32_t us) {
  // An absolute deadline, so a wake-up for another reason sleeps only the rest.
  boost::this_thread::interruption_point();
  const auto clock = tvlx::platform::get_clock();
  const auto deadline = clock->now() + std::chrono::microseconds(us);
  for (int pass = 0; pass < 1000; ++pass) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock->now());
    if (left.count() <= 0) break;
    clock->sleep_for(left);
  }
}
