#include "platform/host/wdm_objects.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/host_services.h"

namespace tvlx::host {
namespace {

struct DeviceBlock {
  std::unique_ptr<HostDevice> device;
  void* extension = nullptr;
};

std::mutex g_devices_lock;
std::map<const wdm::DEVICE_OBJECT*, DeviceBlock>& devices() {
  static auto* map = new std::map<const wdm::DEVICE_OBJECT*, DeviceBlock>;
  return *map;
}

std::mutex g_pool_lock;
std::map<const void*, size_t>& pool_blocks() {
  static auto* map = new std::map<const void*, size_t>;
  return *map;
}

// Synchronisation objects stay allocated for the life of the process; one
// initialised again at the same address (an event on a driver's stack) is
// reused, so they do not pile up.
struct EventObject {
  const void* owner = nullptr;
  std::mutex lock;
  std::condition_variable signal;
  bool notification = true;
  bool signaled = false;
};
struct LockObject {
  const void* owner = nullptr;
  std::mutex lock;
};

std::mutex g_sync_lock;
template <typename T>
T* sync_object(void** slot, const void* owner) {
  static auto* objects = new std::map<const void*, std::unique_ptr<T>>;
  std::lock_guard guard(g_sync_lock);
  auto& object = (*objects)[owner];
  if (!object) object = std::make_unique<T>();
  object->owner = owner;
  *slot = object.get();
  return object.get();
}

template <typename T>
T* sync_lookup(void* const* slot) {
  return static_cast<T*>(*slot);
}

}  // namespace

HostDevice* create_device(WdmState* state, wdm::DRIVER_OBJECT* driver, size_t extension_size, uint32_t type,
                          uint32_t characteristics) {
  DeviceBlock block;
  block.device = std::make_unique<HostDevice>();
  if (extension_size != 0) {
    block.extension = ::operator new(extension_size, std::align_val_t{16});
    std::memset(block.extension, 0, extension_size);
  }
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

HostDevice* find_device(const wdm::DEVICE_OBJECT* device) {
  if (device == nullptr) return nullptr;
  std::lock_guard lock(g_devices_lock);
  const auto it = devices().find(device);
  return it == devices().end() ? nullptr : it->second.device.get();
}

void free_devices(WdmState* state) {
  std::lock_guard lock(g_devices_lock);
  for (auto it = devices().begin(); it != devices().end();) {
    if (it->second.device->state != state) {
      ++it;
      continue;
    }
    if (it->second.extension != nullptr) ::operator delete(it->second.extension, std::align_val_t{16});
    it = devices().erase(it);
  }
}

HostDevice* attach_device(HostDevice* upper, HostDevice* lower) {
  std::lock_guard lock(g_devices_lock);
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

int stack_depth(const HostDevice* device) {
  std::lock_guard lock(g_devices_lock);
  int depth = 0;
  for (; device != nullptr; device = device->lower) ++depth;
  return depth;
}

void* pool_allocate(size_t bytes) {
  if (bytes == 0 || bytes > (64u << 20)) return nullptr;
  void* memory = std::calloc(1, bytes);
  if (memory == nullptr) return nullptr;
  std::lock_guard lock(g_pool_lock);
  pool_blocks()[memory] = bytes;
  return memory;
}

void pool_free(void* memory) {
  if (memory == nullptr) return;
  {
    std::lock_guard lock(g_pool_lock);
    if (pool_blocks().erase(memory) == 0) {
      host_trace("free of memory that is not pool memory ignored");
      return;
    }
  }
  std::free(memory);
}

size_t pool_size(const void* memory) {
  std::lock_guard lock(g_pool_lock);
  const auto it = pool_blocks().find(memory);
  return it == pool_blocks().end() ? 0 : it->second;
}

void event_initialize(wdm::KEVENT* event, bool notification, bool signaled) {
  if (event == nullptr) return;
  auto* object = sync_object<EventObject>(&event->HostReserved, event);
  std::lock_guard lock(object->lock);
  object->notification = notification;
  object->signaled = signaled;
}

int32_t event_set(wdm::KEVENT* event) {
  if (event == nullptr || event->HostReserved == nullptr) return 0;
  auto* object = sync_lookup<EventObject>(&event->HostReserved);
  bool was = false;
  {
    std::lock_guard lock(object->lock);
    was = object->signaled;
    object->signaled = true;
  }
  object->signal.notify_all();
  return was ? 1 : 0;
}

void event_clear(wdm::KEVENT* event) {
  if (event == nullptr || event->HostReserved == nullptr) return;
  auto* object = sync_lookup<EventObject>(&event->HostReserved);
  std::lock_guard lock(object->lock);
  object->signaled = false;
}

void event_wait(wdm::KEVENT* event) {
  if (event == nullptr || event->HostReserved == nullptr) return;
  auto* object = sync_lookup<EventObject>(&event->HostReserved);
  std::unique_lock lock(object->lock);
  object->signal.wait(lock, [&] { return object->signaled; });
  if (!object->notification) object->signaled = false;
}

void mutex_initialize(wdm::FAST_MUTEX* mutex) {
  if (mutex != nullptr) sync_object<LockObject>(&mutex->HostReserved, mutex);
}
void mutex_acquire(wdm::FAST_MUTEX* mutex) {
  if (mutex != nullptr && mutex->HostReserved != nullptr) sync_lookup<LockObject>(&mutex->HostReserved)->lock.lock();
}
void mutex_release(wdm::FAST_MUTEX* mutex) {
  if (mutex != nullptr && mutex->HostReserved != nullptr) sync_lookup<LockObject>(&mutex->HostReserved)->lock.unlock();
}
void spin_lock_initialize(wdm::KSPIN_LOCK* lock) {
  if (lock != nullptr) sync_object<LockObject>(&lock->HostReserved, lock);
}
void spin_lock_acquire(wdm::KSPIN_LOCK* lock, wdm::KIRQL* old_irql) {
  if (old_irql != nullptr) *old_irql = 0;
  if (lock != nullptr && lock->HostReserved != nullptr) sync_lookup<LockObject>(&lock->HostReserved)->lock.lock();
}
void spin_lock_release(wdm::KSPIN_LOCK* lock, wdm::KIRQL) {
  if (lock != nullptr && lock->HostReserved != nullptr) sync_lookup<LockObject>(&lock->HostReserved)->lock.unlock();
}

}  // namespace tvlx::host
