// Interruptible sleeps of the core's worker threads; both are interruption
// points (clean-up stops the workers by interruption).
#pragma once

#include <cstdint>

// Relative sleep of `ms` milliseconds.
void tvlx_server_core_sleep_ms(int ms);
// Sleep until now + `us` microseconds on the monotonic clock.
void thread_sleep_us(uint32_t us);
