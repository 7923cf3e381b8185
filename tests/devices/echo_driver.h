// The contract of the test echo driver.
#pragma once

#include <cstdint>

#include "platform/system/guid.h"

constexpr tvlx::platform::Guid kEchoInterface{0x1B0E2C3D, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56}};
constexpr uint32_t ECHO_IOCTL_ECHO = 0x220000;     // output = input
constexpr uint32_t ECHO_IOCTL_PARK = 0x220004;     // pends, cancelable; a later PARK completes it empty
constexpr uint32_t ECHO_IOCTL_RELEASE = 0x220008;  // completes a parked request with "released"
constexpr uint32_t ECHO_IOCTL_PARK_STUCK = 0x22000C;  // pends without a cancel path until RELEASE
