// The contract of the test bus driver: one keyboard-like child that takes
// reports through the bus interface and can be unplugged.
#pragma once

#include <cstdint>

#include "platform/guid.h"

constexpr tvlx::platform::Guid kMiniBusInterface{0x5E1F0A11, 0x2B3C, 0x4D5E, {0x9A, 0x8B, 0x7C, 0x6D, 0x5E, 0x4F, 0x30, 0x21}};
constexpr uint32_t MINI_BUS_IOCTL_REPORT = 0x2A0014;  // u32 serial, 8 report bytes
constexpr uint32_t MINI_BUS_IOCTL_UNPLUG = 0x2A0004;  // u32 serial
