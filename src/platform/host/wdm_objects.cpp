/*
 * Keeps the host's device objects, pool blocks, events and locks in process-wide tables keyed by
 * the address the driver uses, and checks that address before using the object behind it. Taking a
 * fast mutex or spin lock raises the calling thread's IRQL and releasing it restores the earlier
 * level, which is how a wait made under a spin lock is caught. Links between stacked devices are
 * followed and changed under the device lock. Deletion is just a flag on a device; free_devices
 * releases the memory.
 */
#include "platform/host/wdm_objects.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/host_services.h"

namespace tvlx::host {
namespace {

struct DeviceBlock {
  std::unique_ptr<HostDevice> device;
  // A raw pointer from aligned operator new, so destroying the block does not free it;
  // free_devices has to.
  void* extension = nullptr;
};

std::mutex g_devices_lock;
std::map<const wdm::DEVICE_OBJECT*, DeviceBlock>& devices() {
  // Allocated once and not destroyed, so the table is still there for threads that run during
  // static destruction.
  static auto* map = new std::map<const wdm::DEVICE_OBJECT*, DeviceBlock>;
  return *map;
}

struct PoolBlock {
  size_t size;
  const void* owner;
};
std::mutex g_pool_lock;
std::map<const void*, PoolBlock>& pool_blocks() {
  static auto* map = new std::map<const void*, PoolBlock>;
  return *map;
}

// Per thread, so it needs no lock. The lock functions below change it for the thread that calls
// them.
thread_local wdm::KIRQL t_irql = PASSIVE_LEVEL;

// Synchronisation objects stay allocated for the life of the process; one
// initialised again at the same address (an event on a driver's stack) is
// reused, so they do not pile up. The driver's structure holds a pointer to
// its object; an uninitialised one holds anything else.
struct EventObject {
  std::mutex lock;
  std::condition_variable signal;
  bool notification = true;
  bool signaled = false;
};
struct LockObject {
  std::mutex lock;
  std::atomic<std::thread::id> owner{};  // the thread holding it
  wdm::KIRQL saved_irql = PASSIVE_LEVEL;
};

std::mutex g_sync_lock;
// One table per object type, all under g_sync_lock. An address last used for an event can
// therefore also hold a lock.
template <typename T>
std::map<const void*, std::unique_ptr<T>>& sync_objects() {
  static auto* objects = new std::map<const void*, std::unique_ptr<T>>;
  return *objects;
}

template <typename T>
T* sync_create(void** slot, const void* address) {
  std::lock_guard guard(g_sync_lock);
  auto& object = sync_objects<T>()[address];
  if (!object) object = std::make_unique<T>();
  *slot = object.get();
  return object.get();
}

template <typename T>
T* sync_lookup(void* const* slot, const void* address, const char* call, const char* what) {
  if (slot == nullptr) host_misuse(call, std::string("null ") + what);
  std::lock_guard guard(g_sync_lock);
  const auto it = sync_objects<T>().find(address);
  // Both the address and the stored pointer must match. A structure copied elsewhere fails on the
  // address, and one whose memory was overwritten fails on the pointer.
  if (it == sync_objects<T>().end() || it->second.get() != *slot)
    host_misuse(call, std::string("the ") + what + " was never initialised");
  return it->second.get();
}

}  // namespace

wdm::KIRQL current_irql() { return t_irql; }

void require_irql_at_most(wdm::KIRQL highest, const char* call) {
  if (t_irql <= highest) return;
  // Indexed by the IRQL value, so the order must follow the constants 0, 1 and 2.
  static const char* const kNames[] = {"PASSIVE_LEVEL", "APC_LEVEL", "DISPATCH_LEVEL"};
  host_misuse(call, std::string("called at ") + kNames[t_irql] + " (a spin lock or fast mutex is held); " +
                        kNames[highest] + " or below is required");
}

HostDevice* create_device(WdmState* state, wdm::DRIVER_OBJECT* driver, size_t extension_size, uint32_t type,
                          uint32_t characteristics) {
  DeviceBlock block;
  block.device = std::make_unique<HostDevice>();
  if (extension_size != 0) {
    block.extension = ::operator new(extension_size, std::align_val_t{16});
    std::memset(block.extension, 0, extension_size);
  }
  // Taken before the block is moved into the table; moving the unique_ptr leaves the device at the
  // same address.
  HostDevice* device = block.device.get();
  device->state = state;
  device->object.DriverObject = driver;
  device->object.DeviceExtension = block.extension;
  device->object.DeviceType = type;
  device->object.Characteristics = characteristics;
  device->object.Flags = wdm::DO_DEVICE_INITIALIZING;
  device->object.HostReserved = device;
  std::lock_guard lock(g_devices_lock);
  devices()[&device->object] = std::move(block);
  return device;
}

// Also returns devices marked deleted, so a caller that needs a live one must test `deleted` or
// use require_device.
HostDevice* find_device(const wdm::DEVICE_OBJECT* device) {
  if (device == nullptr) return nullptr;
  std::lock_guard lock(g_devices_lock);
  const auto it = devices().find(device);
  return it == devices().end() ? nullptr : it->second.device.get();
}

HostDevice* require_device(const wdm::DEVICE_OBJECT* device, const char* call) {
  HostDevice* found = find_device(device);
  if (found == nullptr) host_misuse(call, "not a device object");
  if (found->deleted) host_misuse(call, "the device was deleted (IoDeleteDevice) and is used again");
  return found;
}

size_t devices_left(const wdm::DRIVER_OBJECT* driver) {
  std::lock_guard lock(g_devices_lock);
  size_t left = 0;
  for (const auto& [object, block] : devices())
    if (object->DriverObject == driver && !block.device->deleted) ++left;
  return left;
}

void free_devices(WdmState* state) {
  std::lock_guard lock(g_devices_lock);
  for (auto it = devices().begin(); it != devices().end();) {
    if (it->second.device->state != state) {
      ++it;
      continue;
    }
    // The alignment must match the one given to operator new in create_device.
    if (it->second.extension != nullptr) ::operator delete(it->second.extension, std::align_val_t{16});
    it = devices().erase(it);
  }
}

HostDevice* attach_device(HostDevice* upper, HostDevice* lower) {
  std::lock_guard lock(g_devices_lock);
  // Refuses a deleted target, and an `upper` that is already attached, whose old link would be
  // overwritten. Otherwise the walk climbs to the top: with B on A, attaching C to A puts C on B
  // and returns B.
  if (lower->deleted || upper->lower != nullptr) return nullptr;
  while (lower->upper != nullptr) lower = lower->upper;
  lower->upper = upper;
  upper->lower = lower;
  return lower;
}

void detach_device(HostDevice* lower) {
  std::lock_guard lock(g_devices_lock);
  if (lower->upper == nullptr) return;
  lower->upper->lower = nullptr;
  lower->upper = nullptr;
}

HostDevice* stack_top(HostDevice* device) {
  std::lock_guard lock(g_devices_lock);
  while (device->upper != nullptr) device = device->upper;
  return device;
}

// Counts the device itself and those below it: in a stack of three the top gives 3, the middle 2
// and the bottom 1. Null gives 0.
int stack_depth(const HostDevice* device) {
  std::lock_guard lock(g_devices_lock);
  int depth = 0;
  for (; device != nullptr; device = device->lower) ++depth;
  return depth;
}

void* pool_allocate(size_t bytes, const void* owner) {
  // Zero bytes are refused, and so is anything above 64 MiB (64 << 20 = 67108864 bytes); exactly
  // that size is still allowed.
  if (bytes == 0 || bytes > (64u << 20)) return nullptr;
  void* memory = std::calloc(1, bytes);
  if (memory == nullptr) return nullptr;
  std::lock_guard lock(g_pool_lock);
  pool_blocks()[memory] = {bytes, owner};
  return memory;
}

void pool_free(void* memory, const char* call) {
  if (memory == nullptr) host_misuse(call, "null pointer");
  {
    std::lock_guard lock(g_pool_lock);
    // The entry goes before the memory does. In the other order, another thread could be given the
    // same address and have its new entry erased here.
    if (pool_blocks().erase(memory) == 0)
      host_misuse(call, "the block was not allocated from the pool (or was freed already)");
  }
  std::free(memory);
}

// Knows the start address of a block only; a pointer into its middle gives 0, like an unknown one.
size_t pool_size(const void* memory) {
  std::lock_guard lock(g_pool_lock);
  const auto it = pool_blocks().find(memory);
  return it == pool_blocks().end() ? 0 : it->second.size;
}

size_t pool_blocks_of(const void* owner) {
  std::lock_guard lock(g_pool_lock);
  size_t count = 0;
  for (const auto& [memory, block] : pool_blocks()) count += block.owner == owner ? 1 : 0;
  return count;
}

void event_initialize(wdm::KEVENT* event, bool notification, bool signaled) {
  if (event == nullptr) host_misuse("KeInitializeEvent", "null event");
  auto* object = sync_create<EventObject>(&event->HostReserved, event);
  std::lock_guard lock(object->lock);
  // Both fields are set each time, because sync_create may return an object with state from an
  // earlier use of this address.
  object->notification = notification;
  object->signaled = signaled;
}

int32_t event_set(wdm::KEVENT* event) {
  require_irql_at_most(DISPATCH_LEVEL, "KeSetEvent");
  auto* object = sync_lookup<EventObject>(event ? &event->HostReserved : nullptr, event, "KeSetEvent", "event");
  bool was = false;
  {
    std::lock_guard lock(object->lock);
    was = object->signaled;
    object->signaled = true;
  }
  // The object outlives the driver's structure, so notifying after the unlock is valid even if the
  // waiter has already returned.
  object->signal.notify_all();
  return was ? 1 : 0;
}

void event_clear(wdm::KEVENT* event) {
  auto* object = sync_lookup<EventObject>(event ? &event->HostReserved : nullptr, event, "KeClearEvent", "event");
  std::lock_guard lock(object->lock);
  object->signaled = false;
}

void event_wait(wdm::KEVENT* event) {
  require_irql_at_most(APC_LEVEL, "KeWaitForSingleObject");
  auto* object =
      sync_lookup<EventObject>(event ? &event->HostReserved : nullptr, event, "KeWaitForSingleObject", "event");
  std::unique_lock lock(object->lock);
  object->signal.wait(lock, [&] { return object->signaled; });
  // A synchronisation event is consumed by the one waiter that gets here first, still under the
  // lock; the others go back to waiting. A notification event stays set until event_clear.
  if (!object->notification) object->signaled = false;
}

void mutex_initialize(wdm::FAST_MUTEX* mutex) {
  if (mutex == nullptr) host_misuse("ExInitializeFastMutex", "null mutex");
  sync_create<LockObject>(&mutex->HostReserved, mutex);
}

void mutex_acquire(wdm::FAST_MUTEX* mutex) {
  require_irql_at_most(APC_LEVEL, "ExAcquireFastMutex");
  auto* object =
      sync_lookup<LockObject>(mutex ? &mutex->HostReserved : nullptr, mutex, "ExAcquireFastMutex", "fast mutex");
  // Locking a std::mutex twice on one thread is undefined, so this is caught first. Reading the
  // owner without the mutex is enough, as this thread's id is stored there by this thread alone.
  if (object->owner == std::this_thread::get_id())
    host_misuse("ExAcquireFastMutex", "the thread already holds this fast mutex");
  object->lock.lock();
  object->owner = std::this_thread::get_id();
  // Written after the lock is taken, since the field belongs to the current holder.
  object->saved_irql = t_irql;
  t_irql = APC_LEVEL;
}

void mutex_release(wdm::FAST_MUTEX* mutex) {
  auto* object =
      sync_lookup<LockObject>(mutex ? &mutex->HostReserved : nullptr, mutex, "ExReleaseFastMutex", "fast mutex");
  if (object->owner != std::this_thread::get_id())
    host_misuse("ExReleaseFastMutex", "the thread does not hold this fast mutex");
  // The saved level is read and the owner cleared before the unlock; afterwards both may belong to
  // the next holder.
  t_irql = object->saved_irql;
  object->owner = std::thread::id{};
  object->lock.unlock();
}

void spin_lock_initialize(wdm::KSPIN_LOCK* lock) {
  if (lock == nullptr) host_misuse("KeInitializeSpinLock", "null spin lock");
  sync_create<LockObject>(&lock->HostReserved, lock);
}

void spin_lock_acquire(wdm::KSPIN_LOCK* lock, wdm::KIRQL* old_irql) {
  // DISPATCH_LEVEL is allowed so that spin locks nest: the first, taken at 0, hands back 0, the
  // second hands back 2, and releasing in reverse order gives 2 and then 0.
  require_irql_at_most(DISPATCH_LEVEL, "KeAcquireSpinLock");
  auto* object =
      sync_lookup<LockObject>(lock ? &lock->HostReserved : nullptr, lock, "KeAcquireSpinLock", "spin lock");
  if (old_irql == nullptr) host_misuse("KeAcquireSpinLock", "no place for the old IRQL");
  if (object->owner == std::this_thread::get_id())
    host_misuse("KeAcquireSpinLock", "the thread already holds this spin lock");
  object->lock.lock();
  object->owner = std::this_thread::get_id();
  *old_irql = t_irql;
  t_irql = DISPATCH_LEVEL;
}

void spin_lock_release(wdm::KSPIN_LOCK* lock, wdm::KIRQL old_irql) {
  auto* object =
      sync_lookup<LockObject>(lock ? &lock->HostReserved : nullptr, lock, "KeReleaseSpinLock", "spin lock");
  if (object->owner != std::this_thread::get_id())
    host_misuse("KeReleaseSpinLock", "the thread does not hold this spin lock");
  // Cleared before the unlock, or it could wipe the id of the thread that takes the lock next.
  object->owner = std::thread::id{};
  object->lock.unlock();
  t_irql = old_irql;
}

}  // namespace tvlx::host
