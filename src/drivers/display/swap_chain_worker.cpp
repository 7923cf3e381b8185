/*
 * Drains the swap chains that the display system assigns to a virtual monitor, so that rendering
 * to it can go on. OnMonitorAssignSwapChain creates a render device and hands it with the chain to
 * a new SwapChainWorker, whose thread acquires and finishes frames in turn until a call fails or
 * the worker is destroyed. The thread deletes the chain when its loop ends; the destructor
 * releases the device after the join. Resetting the monitor context's worker pointer therefore
 * blocks until the old thread has ended.
 */
#include "drivers/display/swap_chain_worker.h"

namespace tvlx::vdisp {

using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

namespace {
// The longest the worker waits for a frame before asking again.
constexpr uint32_t kFrameWaitMs = 16;
}  // namespace

SwapChainWorker::SwapChainWorker(IDDCX_SWAPCHAIN swap_chain, RENDER_DEVICE device, HANDLE_EVENT new_frame,
                                 MONITOR_CONTEXT* monitor)
    : swap_chain_(swap_chain),
      device_(device),
      new_frame_(new_frame),
      monitor_(monitor),
      terminate_(false, false) {
  thread_ = std::thread([this] { run(); });
}

// The event wakes a thread that is waiting; the flag stops one that keeps getting frames and does
// not reach the wait. The device goes last because the thread may use it until the join.
SwapChainWorker::~SwapChainWorker() {
  g_framework->SetEvent(terminate_.get());
  terminating_ = true;
  if (thread_.joinable()) thread_.join();
  g_framework->RenderDeviceRelease(device_);
}

void SwapChainWorker::run() {
  uint32_t task_index = 0;
  void* task = g_framework->AvSetMmThreadCharacteristics(u"Distribution", &task_index);
  frame_loop();
  g_framework->WdfObjectDelete(swap_chain_);
  if (task != nullptr) g_framework->AvRevertMmThreadCharacteristics(task);
}

void SwapChainWorker::frame_loop() {
  const IDARG_IN_SWAPCHAINSETDEVICE set_device{device_};
  if (g_framework->IddCxSwapChainSetDevice(swap_chain_, &set_device) == S_OK) {
    // The new-frame event comes first, so it wins if both are set; the flag tested at the top of
    // the loop then still ends it.
    const HANDLE_EVENT waits[2] = {new_frame_, terminate_.get()};
    while (!terminating_) {
      IDARG_OUT_RELEASEANDACQUIREBUFFER buffer{};
      const HRESULT hr = g_framework->IddCxSwapChainReleaseAndAcquireBuffer(swap_chain_, &buffer);
      if (hr == E_PENDING) {
        const uint32_t woke = g_framework->WaitForMultipleObjects(2, waits, kFrameWaitMs);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_TIMEOUT) continue;
        break;  // terminate, or the wait failed
      }
      if (hr != S_OK) break;
      const HRESULT finished = g_framework->IddCxSwapChainFinishedProcessingFrame(swap_chain_);
      g_framework->SurfaceRelease(buffer.MetaData.pSurface);
      if (finished != S_OK) break;
    }
  }
  // No more frames: a parked display-buffer request learns it now.
  fail_parked_request(monitor_, STATUS_UNSUCCESSFUL);
}

NtStatus OnMonitorAssignSwapChain(IDDCX_MONITOR monitor, const IDARG_IN_SETSWAPCHAIN* in) {
  MONITOR_CONTEXT* context = monitor_context_of(monitor);
  if (context == nullptr) return STATUS_UNSUCCESSFUL;
  // Ends the old worker first, so its thread is gone before another one starts for this monitor.
  context->worker.reset();
  RENDER_DEVICE device = nullptr;
  if (g_framework->RenderDeviceCreate(in->RenderAdapterLuid, &device) != S_OK) {
    // Dropping the swap chain makes the system offer another one later.
    g_framework->WdfObjectDelete(in->hSwapChain);
    return STATUS_SUCCESS;
  }
  context->worker = std::make_unique<SwapChainWorker>(in->hSwapChain, device, in->hNextSurfaceAvailable, context);
  return STATUS_SUCCESS;
}

NtStatus OnMonitorUnassignSwapChain(IDDCX_MONITOR monitor) {
  MONITOR_CONTEXT* context = monitor_context_of(monitor);
  if (context == nullptr) return STATUS_UNSUCCESSFUL;
  context->worker.reset();
  return STATUS_SUCCESS;
}

}  // namespace tvlx::vdisp
