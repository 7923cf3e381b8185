// Takes every frame the desktop renders to the virtual monitor off its swap
// chain and releases it at once; nothing is shown or passed on. One worker
// thread per assigned swap chain.
#pragma once

#include <atomic>
#include <thread>

#include "drivers/display/idd_driver.h"

namespace tvlx::vdisp {

class SwapChainWorker {
 public:
  SwapChainWorker(IDDCX_SWAPCHAIN swap_chain, RENDER_DEVICE device, HANDLE_EVENT new_frame,
                  MONITOR_CONTEXT* monitor);
  // Ends the thread and waits for it.
  ~SwapChainWorker();
  SwapChainWorker(const SwapChainWorker&) = delete;
  SwapChainWorker& operator=(const SwapChainWorker&) = delete;

 private:
  void run();
  void frame_loop();

  IDDCX_SWAPCHAIN swap_chain_;
  RENDER_DEVICE device_;
  HANDLE_EVENT new_frame_;
  MONITOR_CONTEXT* monitor_;
  ScopedEvent terminate_;
  std::atomic<bool> terminating_{false};
  std::thread thread_;
};

}  // namespace tvlx::vdisp
