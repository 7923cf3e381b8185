// The contract of the test echo driver.
#pragma once

#include <cstdint>

#include "platform/system/guid.h"

// The hardware id the tests give its root device.
constexpr char kEchoHardwareId[] = "root\\tvlx_echo";
constexpr tvlx::platform::Guid kEchoInterface{0x1B0E2C3D, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56}};
constexpr uint32_t ECHO_IOCTL_ECHO = 0x220000;     // output = input
constexpr uint32_t ECHO_IOCTL_PARK = 0x220004;     // pends, cancelable; a later PARK completes it empty
constexpr uint32_t ECHO_IOCTL_RELEASE = 0x220008;  // completes a parked request with "released"
constexpr uint32_t ECHO_IOCTL_PARK_STUCK = 0x22000C;  // pends without a cancel path until RELEASE
// Breaks one framework rule, chosen by the u32 input (EchoMisuse).
constexpr uint32_t ECHO_IOCTL_MISUSE = 0x220010;
enum EchoMisuse : uint32_t {
  ECHO_MISUSE_COMPLETE_TWICE = 1,
  ECHO_MISUSE_CONTEXT_OF_ANOTHER_TYPE = 2,
  ECHO_MISUSE_DELETE_THE_DEVICE = 3,
  ECHO_MISUSE_SET_A_CLOSED_EVENT = 4,
  ECHO_MISUSE_COMPLETE_WHILE_CANCELABLE = 5,
  ECHO_MISUSE_UNMARK_NEVER_MARKED = 6,
};
