// Keep-awake requests, in place of SetThreadExecutionState. Nothing here
// can keep the machine awake; the layer keeps the requested state so the
// product sees the same answers it would on Windows.
#pragma once

#include <cstdint>

namespace tvlx::platform {

constexpr uint32_t kEsSystemRequired = 0x00000001;
constexpr uint32_t kEsDisplayRequired = 0x00000002;
constexpr uint32_t kEsContinuous = 0x80000000;

// Sets the execution state; returns the previous one. Without kEsContinuous
// the request is a one-off reset of the idle timers and leaves the state.
uint32_t set_thread_execution_state(uint32_t flags);

}  // namespace tvlx::platform
