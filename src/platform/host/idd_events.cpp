// Events and waits of the display driver's framework. Every event is looked
// up before use, so a closed or made-up handle stops the host with a report
// instead of touching freed memory.
#include <chrono>
#include <condition_variable>
#include <map>

#include "platform/host/idd_state.h"

namespace tvlx::host::idd_objects {
namespace {

std::mutex g_event_lock;
std::condition_variable g_event_signal;
// Live events and whether the driver (true) or the host made them.
std::map<HostEvent*, bool>& events() {
  static auto* map = new std::map<HostEvent*, bool>;
  return *map;
}

HostEvent* make_event(bool manual_reset, bool initial_state, bool by_driver) {
  auto* event = new HostEvent{manual_reset, initial_state};
  std::lock_guard lock(g_event_lock);
  events()[event] = by_driver;
  return event;
}

void require_event(HostEvent* event, const char* call) {
  if (events().count(event) == 0) host_misuse(call, "the event handle is not a live event (closed or never created)");
}

bool take_signal(HostEvent* event) {
  if (!event->signaled) return false;
  if (!event->manual_reset) event->signaled = false;
  return true;
}

}  // namespace

HostEvent* create_event(bool manual_reset, bool initial_state) {
  return make_event(manual_reset, initial_state, true);
}

HostEvent* create_host_event() { return make_event(false, false, false); }

void set_event(HostEvent* event) {
  {
    std::lock_guard lock(g_event_lock);
    require_event(event, "SetEvent");
    event->signaled = true;
  }
  g_event_signal.notify_all();
}

void close_event(HostEvent* event) {
  {
    std::lock_guard lock(g_event_lock);
    require_event(event, "CloseHandle");
    events().erase(event);
  }
  delete event;
}

void close_host_event(HostEvent* event) {
  if (event == nullptr) return;
  {
    std::lock_guard lock(g_event_lock);
    events().erase(event);
  }
  delete event;
}

uint32_t wait_for_multiple(uint32_t count, HostEvent* const* events_to_wait, uint32_t milliseconds) {
  if (count == 0 || count > 64 || events_to_wait == nullptr)
    host_misuse("WaitForMultipleObjects", "between 1 and 64 handles are waited on");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(g_event_lock);
  for (uint32_t i = 0; i < count; ++i) require_event(events_to_wait[i], "WaitForMultipleObjects");
  for (;;) {
    for (uint32_t i = 0; i < count; ++i)
      if (take_signal(events_to_wait[i])) return WAIT_OBJECT_0 + i;
    if (g_event_signal.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (uint32_t i = 0; i < count; ++i)
        if (take_signal(events_to_wait[i])) return WAIT_OBJECT_0 + i;
      return WAIT_TIMEOUT;
    }
    // An event closed while waited on is the driver's fault, as on Windows.
    for (uint32_t i = 0; i < count; ++i) require_event(events_to_wait[i], "WaitForMultipleObjects");
  }
}

size_t driver_events_left() {
  std::lock_guard lock(g_event_lock);
  size_t left = 0;
  for (const auto& [event, by_driver] : events()) left += by_driver ? 1 : 0;
  return left;
}

}  // namespace tvlx::host::idd_objects
