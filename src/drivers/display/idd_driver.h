// The indirect display driver's contexts and the pieces its callbacks share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "display_client/tvlx_idd_contract.h"
#include "platform/host/framework/iddcx_layer.h"

namespace tvlx::vdisp {

using namespace tvlx::idd;

class SwapChainWorker;

// The framework table given at driver entry.
extern const IDD_FRAMEWORK* g_framework;

// Stored resolution lists by monitor index; the default list until replaced.
extern TVLX_IDD_RESOLUTION_LIST g_stored_lists[TVLX_IDD_MAX_MONITORS];

struct ADAPTER_CONTEXT;

struct DEVICE_CONTEXT {
  IDDCX_ADAPTER adapter;  // null until the adapter is created
};

struct ADAPTER_CONTEXT {
  DEVICE_CONTEXT* device_context;
  IDDCX_MONITOR monitors[TVLX_IDD_MAX_MONITORS];  // null: not plugged in
};

// An event of the framework, closed with its owner.
class ScopedEvent {
 public:
  ScopedEvent(bool manual_reset, bool initial_state)
      : event_(g_framework->CreateEvent(manual_reset, initial_state)) {}
  ~ScopedEvent() { g_framework->CloseEvent(event_); }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  HANDLE_EVENT get() const { return event_; }

 private:
  HANDLE_EVENT event_;
};

// Built in the monitor's context memory when the monitor is created and
// destroyed by the monitor's clean-up callback, so its lock, event and
// worker live exactly as long as the monitor, whichever way it departs.
struct MONITOR_CONTEXT {
  MONITOR_CONTEXT(ADAPTER_CONTEXT* adapter, uint32_t monitor_index);
  ~MONITOR_CONTEXT();
  MONITOR_CONTEXT(const MONITOR_CONTEXT&) = delete;
  MONITOR_CONTEXT& operator=(const MONITOR_CONTEXT&) = delete;

  ADAPTER_CONTEXT* adapter_context;
  uint32_t index;
  std::mutex lock;  // the monitor's lock; nothing takes it yet
  ScopedEvent event{true, false};
  std::atomic<WDFREQUEST> parked{nullptr};  // the pending GET_DISPLAY_BUFFER, if any
  uint32_t committed_width = 0;
  uint32_t committed_height = 0;
  std::unique_ptr<SwapChainWorker> worker;  // last: it ends before the rest goes
};

WDF_DECLARE_CONTEXT_TYPE(DEVICE_CONTEXT)
WDF_DECLARE_CONTEXT_TYPE(ADAPTER_CONTEXT)
WDF_DECLARE_CONTEXT_TYPE(MONITOR_CONTEXT)

inline DEVICE_CONTEXT* device_context_of(WDFDEVICE device) { return WdfObjectGet_DEVICE_CONTEXT(g_framework, device); }
inline ADAPTER_CONTEXT* adapter_context_of(IDDCX_ADAPTER adapter) {
  return WdfObjectGet_ADAPTER_CONTEXT(g_framework, adapter);
}
inline MONITOR_CONTEXT* monitor_context_of(IDDCX_MONITOR monitor) {
  return WdfObjectGet_MONITOR_CONTEXT(g_framework, monitor);
}

void trace(const char* text);

// Mode callbacks (idd_modes.cpp).
NtStatus OnParseMonitorDescription(const IDARG_IN_PARSEMONITORDESCRIPTION* in,
                                   IDARG_OUT_PARSEMONITORDESCRIPTION* out);
NtStatus OnMonitorGetDefaultModes(IDDCX_MONITOR monitor, const IDARG_IN_GETDEFAULTDESCRIPTIONMODES* in,
                                  IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* out);
NtStatus OnMonitorQueryTargetModes(IDDCX_MONITOR monitor, const IDARG_IN_QUERYTARGETMODES* in,
                                   IDARG_OUT_QUERYTARGETMODES* out);
void set_default_list(TVLX_IDD_RESOLUTION_LIST* list);
// A list whose every entry the mode arithmetic can carry: no zero sizes or
// rates, and a line rate that fits its 32-bit field.
bool list_is_valid(const TVLX_IDD_RESOLUTION_LIST& list);

// Swap-chain callbacks (swap_chain_worker.cpp).
NtStatus OnMonitorAssignSwapChain(IDDCX_MONITOR monitor, const IDARG_IN_SETSWAPCHAIN* in);
NtStatus OnMonitorUnassignSwapChain(IDDCX_MONITOR monitor);

// Control codes (idd_ioctl.cpp).
void OnIddDeviceIoControl(WDFDEVICE device, WDFREQUEST request, size_t output_length, size_t input_length,
                          uint32_t code);

// The parked GET_DISPLAY_BUFFER (parked_request.cpp).
// Parks the request (cancelable); an earlier parked one completes with 1.
void park_display_buffer_request(MONITOR_CONTEXT* monitor, WDFREQUEST request);
// Completes a parked request, if one is there, with the status.
void fail_parked_request(MONITOR_CONTEXT* monitor, NtStatus status);
// Monitors whose slot a cancelled request may sit in.
void track_parked_slot(MONITOR_CONTEXT* monitor, bool live);

}  // namespace tvlx::vdisp
