// The indirect display driver's contexts and the pieces its callbacks share.
#pragma once

#include <atomic>
#include <mutex>

#include "display_client/tvlx_idd_contract.h"
#include "platform/host/iddcx_layer.h"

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

struct MONITOR_CONTEXT {
  ADAPTER_CONTEXT* adapter_context;
  uint32_t index;
  std::mutex* lock;     // created with the monitor, destroyed by DISCONNECT
  HANDLE_EVENT event;   // manual reset, likewise
  std::atomic<WDFREQUEST> parked;  // the pending GET_DISPLAY_BUFFER, if any
  SwapChainWorker* worker;
  uint32_t committed_width;
  uint32_t committed_height;
};

template <typename T>
T* context_of(WDFOBJECT object) {
  return static_cast<T*>(g_framework->WdfObjectGetContext(object));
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

// Swap-chain callbacks (swap_chain_worker.cpp).
NtStatus OnMonitorAssignSwapChain(IDDCX_MONITOR monitor, const IDARG_IN_SETSWAPCHAIN* in);
NtStatus OnMonitorUnassignSwapChain(IDDCX_MONITOR monitor);

// Control codes (idd_ioctl.cpp).
void OnIddDeviceIoControl(WDFDEVICE device, WDFREQUEST request, size_t output_length, size_t input_length,
                          uint32_t code);

// Completes a parked GET_DISPLAY_BUFFER, if one is there, with the status.
void fail_parked_request(MONITOR_CONTEXT* monitor, NtStatus status);

}  // namespace tvlx::vdisp
