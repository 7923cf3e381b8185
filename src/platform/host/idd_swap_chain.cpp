// Swap chains the system gives a monitor, the frames on them, and the
// render device a driver opens to take them.
#include "platform/host/idd_state.h"

namespace tvlx::host::idd_objects {

// Returns null and leaves the monitor as it was when the driver gave no assign callback.
std::shared_ptr<SwapChainObject> assign_swap_chain(MonitorObject& monitor) {
  const IDD_CX_CLIENT_CONFIG& callbacks = monitor.adapter->device->idd;
  if (callbacks.EvtIddCxMonitorAssignSwapChain == nullptr) return nullptr;
  auto swap_chain = std::make_shared<SwapChainObject>();
  swap_chain->state = monitor.state;
  swap_chain->new_frame = create_host_event();
  swap_chain->target_id = monitor.target_id;
  swap_chain->frames_waiting = 1;  // the desktop's first frame
  // The handle is registered before the callback because the driver may use it from inside that
  // callback, and require stops the host on a handle it cannot find.
  register_object(swap_chain);
  monitor.swap_chain = swap_chain;
  IDARG_IN_SETSWAPCHAIN assign{swap_chain.get(), swap_chain->new_frame, kRenderAdapterLuid};
  callbacks.EvtIddCxMonitorAssignSwapChain(&monitor, &assign);
  // Set for the one frame counted above, so that a driver waiting on the event comes to take it.
  set_event(swap_chain->new_frame);
  return swap_chain;
}

void unassign_swap_chain(MonitorObject& monitor) {
  // The move empties the monitor's pointer first, so a second call returns on the next line. The
  // local pointer keeps the object alive past destroy_object, so new_frame can still be read and
  // closed below.
  auto swap_chain = std::move(monitor.swap_chain);
  if (!swap_chain) return;
  const IDD_CX_CLIENT_CONFIG& callbacks = monitor.adapter->device->idd;
  if (callbacks.EvtIddCxMonitorUnassignSwapChain != nullptr) callbacks.EvtIddCxMonitorUnassignSwapChain(&monitor);
  // The driver may have deleted it already; its worker is gone either way.
  destroy_object(swap_chain.get());
  close_host_event(swap_chain->new_frame);
  swap_chain->new_frame = nullptr;
}

HRESULT idd_swap_chain_set_device(IDDCX_SWAPCHAIN handle, const IDARG_IN_SWAPCHAINSETDEVICE* in) {
  auto swap_chain = require<SwapChainObject>(handle, WdfObject::Kind::swap_chain, "IddCxSwapChainSetDevice");
  if (in == nullptr || in->pDevice == nullptr) return E_INVALIDARG;
  std::lock_guard lock(swap_chain->lock);
  swap_chain->device_set = true;
  return S_OK;
}

HRESULT idd_release_and_acquire(IDDCX_SWAPCHAIN handle, IDARG_OUT_RELEASEANDACQUIREBUFFER* out) {
  auto swap_chain =
      require<SwapChainObject>(handle, WdfObject::Kind::swap_chain, "IddCxSwapChainReleaseAndAcquireBuffer");
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard lock(swap_chain->lock);
  if (!swap_chain->device_set) return E_FAIL;
  // With one frame waiting, the first call hands out frame 1 and the next gets E_PENDING. The
  // number goes up before it is used, so numbering starts at 1.
  if (swap_chain->frames_waiting == 0) return E_PENDING;
  --swap_chain->frames_waiting;
  swap_chain->surface.frame = ++swap_chain->frame_number;
  out->MetaData = {sizeof(IDDCX_METADATA), swap_chain->frame_number, &swap_chain->surface};
  return S_OK;
}

HRESULT idd_finished_processing(IDDCX_SWAPCHAIN handle) {
  auto swap_chain =
      require<SwapChainObject>(handle, WdfObject::Kind::swap_chain, "IddCxSwapChainFinishedProcessingFrame");
  swap_chain->state->services.topology.count_frame(swap_chain->target_id);
  return S_OK;
}

HRESULT render_device_create(LUID luid, RENDER_DEVICE* device) {
  if (device == nullptr) return E_INVALIDARG;
  // Accepts just the LUID that assign_swap_chain hands to the driver, comparing both halves. The
  // new device is the driver's to give back through render_device_release.
  if (luid.LowPart != kRenderAdapterLuid.LowPart || luid.HighPart != kRenderAdapterLuid.HighPart) return E_FAIL;
  *device = new RenderDevice{luid};
  return S_OK;
}

void render_device_release(RENDER_DEVICE device) { delete device; }
// The surface is a member of its SwapChainObject, so a release has nothing to free.
void surface_release(SURFACE) {}

}  // namespace tvlx::host::idd_objects
