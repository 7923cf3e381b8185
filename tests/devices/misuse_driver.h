// The contract of the test WDM driver that breaks one framework rule per
// control code, for the host's verifier tests.
#pragma once

#include <cstdint>

#include "platform/system/guid.h"

constexpr tvlx::platform::Guid kMisuseInterface{
    0x6D1F2A3B, 0x7C8D, 0x4E9F, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};

constexpr uint32_t misuse_code(uint32_t function) { return (0x22u << 16) | (function << 2); }

// Held with a cancel routine until the caller gives it up.
constexpr uint32_t MISUSE_IOCTL_PARK = misuse_code(0);
// One rule broken each.
constexpr uint32_t MISUSE_IOCTL_UNINITIALISED_EVENT = misuse_code(1);
constexpr uint32_t MISUSE_IOCTL_UNINITIALISED_SPIN_LOCK = misuse_code(2);
constexpr uint32_t MISUSE_IOCTL_WAIT_UNDER_SPIN_LOCK = misuse_code(3);
constexpr uint32_t MISUSE_IOCTL_FAST_MUTEX_UNDER_SPIN_LOCK = misuse_code(4);
constexpr uint32_t MISUSE_IOCTL_PAGED_POOL_UNDER_SPIN_LOCK = misuse_code(5);
constexpr uint32_t MISUSE_IOCTL_COMPLETE_TWICE = misuse_code(6);
constexpr uint32_t MISUSE_IOCTL_FREE_FOREIGN_MEMORY = misuse_code(7);
constexpr uint32_t MISUSE_IOCTL_LEAVE_POOL_BLOCK = misuse_code(8);
constexpr uint32_t MISUSE_IOCTL_LEAVE_DEVICE = misuse_code(9);
constexpr uint32_t MISUSE_IOCTL_USE_DELETED_DEVICE = misuse_code(10);
constexpr uint32_t MISUSE_IOCTL_COMPLETE_WITH_CANCEL_ROUTINE = misuse_code(11);
// Not a misuse: creates a device with the input (UTF-16) as its security
// descriptor, deletes it again, and completes with the creation's status.
constexpr uint32_t MISUSE_IOCTL_SECURE_DEVICE = misuse_code(12);
