// The executive objects a WDM driver module gets from the platform host:
// device objects and their stacks, pool memory, events, fast mutexes and
// spin locks, and the IRQL each thread runs at. Every object the driver
// names is looked up before use: an uninitialised lock or event, a block
// the pool did not give, or a lock taken at too high an IRQL stops the host
// with a report naming the call (host_misuse).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/host/framework/wdm_layer.h"

namespace tvlx::host {

struct WdmState;

struct HostDevice {
  wdm::DEVICE_OBJECT object{};
  WdmState* state = nullptr;
  HostDevice* lower = nullptr;  // the device this one is attached to
  HostDevice* upper = nullptr;  // the device attached to this one
  std::atomic<bool> deleted{false};
  std::atomic<int> references{1};
  std::atomic<uint32_t> device_power{wdm::PowerDeviceUnspecified};
  bool exclusive = false;       // one open handle at a time
  bool system_only = false;     // its security descriptor grants only SYSTEM and administrators
  std::atomic<int> open_handles{0};
};

// Device objects live until their host stops (free_devices), so a request
// racing with a deletion finds a deleted device, never freed memory.
HostDevice* create_device(WdmState* state, wdm::DRIVER_OBJECT* driver, size_t extension_size, uint32_t type,
                          uint32_t characteristics);
HostDevice* find_device(const wdm::DEVICE_OBJECT* device);
// The live device a driver names in `call`; a deleted or unknown one is its misuse.
HostDevice* require_device(const wdm::DEVICE_OBJECT* device, const char* call);
// Devices of the driver not deleted yet.
size_t devices_left(const wdm::DRIVER_OBJECT* driver);
void free_devices(WdmState* state);
// Attaches `upper` on top of the stack `lower` belongs to; the device it
// landed on, or null. Detaching takes the device above `lower` off.
HostDevice* attach_device(HostDevice* upper, HostDevice* lower);
void detach_device(HostDevice* lower);
// The top of the stack the device belongs to, and how many devices it has below the top.
HostDevice* stack_top(HostDevice* device);
int stack_depth(const HostDevice* device);

// Pool memory; blocks are tracked by the module they were given for, so a
// foreign free is caught, a reader can bound what it reads by the block's
// size, and blocks a module leaves at unload are found.
void* pool_allocate(size_t bytes, const void* owner);
void pool_free(void* memory, const char* call);
size_t pool_size(const void* memory);
size_t pool_blocks_of(const void* owner);

// The calling thread's IRQL: PASSIVE_LEVEL (0), APC_LEVEL (1) or DISPATCH_LEVEL (2).
constexpr wdm::KIRQL PASSIVE_LEVEL = 0;
constexpr wdm::KIRQL APC_LEVEL = 1;
constexpr wdm::KIRQL DISPATCH_LEVEL = 2;
wdm::KIRQL current_irql();
// Misuse of `call` unless the thread runs at `highest` or below.
void require_irql_at_most(wdm::KIRQL highest, const char* call);

void event_initialize(wdm::KEVENT* event, bool notification, bool signaled);
int32_t event_set(wdm::KEVENT* event);
void event_clear(wdm::KEVENT* event);
void event_wait(wdm::KEVENT* event);

void mutex_initialize(wdm::FAST_MUTEX* mutex);
void mutex_acquire(wdm::FAST_MUTEX* mutex);
void mutex_release(wdm::FAST_MUTEX* mutex);
void spin_lock_initialize(wdm::KSPIN_LOCK* lock);
void spin_lock_acquire(wdm::KSPIN_LOCK* lock, wdm::KIRQL* old_irql);
void spin_lock_release(wdm::KSPIN_LOCK* lock, wdm::KIRQL old_irql);

}  // namespace tvlx::host
