// The executive objects a WDM driver module gets from the platform host:
// device objects and their stacks, pool memory, events, fast mutexes and
// spin locks. Every object the driver names is looked up before use, so a
// stale or foreign pointer is refused instead of used.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/host/wdm_layer.h"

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
};

// Device objects live until their host stops (free_devices), so a request
// racing with a deletion finds a deleted device, never freed memory.
HostDevice* create_device(WdmState* state, wdm::DRIVER_OBJECT* driver, size_t extension_size, uint32_t type,
                          uint32_t characteristics);
HostDevice* find_device(const wdm::DEVICE_OBJECT* device);
void free_devices(WdmState* state);
// Attaches `upper` on top of the stack `lower` belongs to; the device it
// landed on, or null. Detaching takes the device above `lower` off.
HostDevice* attach_device(HostDevice* upper, HostDevice* lower);
void detach_device(HostDevice* lower);
// The top of the stack the device belongs to, and how many devices it has below the top.
HostDevice* stack_top(HostDevice* device);
int stack_depth(const HostDevice* device);

// Pool memory; blocks are tracked so a foreign free is refused and a reader
// can bound what it reads by the block's size.
void* pool_allocate(size_t bytes);
void pool_free(void* memory);
size_t pool_size(const void* memory);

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
