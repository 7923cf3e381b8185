// The monitor's one parked GET_DISPLAY_BUFFER request. The request is
// cancelable while parked: a caller that gives it up has it completed with
// STATUS_CANCELLED by the cancel callback, and whoever takes it out of the
// slot completes it only when unmarking it succeeds, so it completes once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drivers/display/idd_driver.h"

namespace tvlx::vdisp {
namespace {

using platform::nt_success;
using platform::STATUS_CANCELLED;
using platform::STATUS_SUCCESS;

// Orders parking, taking and cancelling against one another.
std::mutex g_parked_lock;
std::vector<MONITOR_CONTEXT*> g_monitors;

void on_parked_cancel(WDFREQUEST request) {
  {
    std::lock_guard lock(g_parked_lock);
    for (MONITOR_CONTEXT* monitor : g_monitors) {
      WDFREQUEST expected = request;
      monitor->parked.compare_exchange_strong(expected, nullptr);
    }
  }
  g_framework->WdfRequestComplete(request, STATUS_CANCELLED);
}

// True when the request taken out of a slot is ours to complete.
bool owned_after_taking(WDFREQUEST request) {
  return g_framework->WdfRequestUnmarkCancelable(request) != STATUS_CANCELLED;
}

}  // namespace

void track_parked_slot(MONITOR_CONTEXT* monitor, bool live) {
  std::lock_guard lock(g_parked_lock);
  if (live) g_monitors.push_back(monitor);
  else std::erase(g_monitors, monitor);
}

void park_display_buffer_request(MONITOR_CONTEXT* monitor, WDFREQUEST request) {
  std::lock_guard lock(g_parked_lock);
  if (g_framework->WdfRequestMarkCancelableEx(request, on_parked_cancel) == STATUS_CANCELLED) {
    g_framework->WdfRequestComplete(request, STATUS_CANCELLED);
    return;
  }
  WDFREQUEST earlier = monitor->parked.exchange(request);
  if (earlier == nullptr || !owned_after_taking(earlier)) return;
  // The newer request takes the slot; the earlier one learns it with 1.
  void* out = nullptr;
  size_t length = 0;
  const NtStatus status = g_framework->WdfRequestRetrieveOutputBuffer(earlier, sizeof(uint32_t), &out, &length);
  if (nt_success(status)) {
    const uint32_t one = 1;
    std::memcpy(out, &one, sizeof one);
    g_framework->WdfRequestCompleteWithInformation(earlier, STATUS_SUCCESS, sizeof one);
  } else {
    g_framework->WdfRequestComplete(earlier, status);
  }
}

void fail_parked_request(MONITOR_CONTEXT* monitor, NtStatus status) {
  if (monitor == nullptr) return;
  std::lock_guard lock(g_parked_lock);
  WDFREQUEST parked = monitor->parked.exchange(nullptr);
  if (parked != nullptr && owned_after_taking(parked)) g_framework->WdfRequestComplete(parked, status);
}

}  // namespace tvlx::vdisp
