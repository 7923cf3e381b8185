// From a pen message handed to the core's input path (mapping by the
// display-scaling mode, the HID manager, the client library) to the bus
// driver completing the pen's report, which then waits at the HID class
// driver's read: median and 99th percentile per message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/latency_spread.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/tablet_input.h"
#include "server_core/devices/hid_manager.h"
#include "server_core/devices/input_mapping.h"
#include "tests/support/product_host.h"

namespace {

class InputRig {
 public:
  InputRig() {
    ok_ = tvlx::test::start_product_host(host_) && tvlx_server_core_connection_manager_init() == 0 &&
          tvlx_server_core_hid_manager_init() == 0;
    client_->client_info.client_app_type = 1;
    client_->display_scaling = TVLX_DISPLAY_SCALING_ASPECT_FIT;
    TVLX_DISPLAY_INFO& d = client_->current_display;
    d.width = d.sw = 1920;
    d.height = d.sh = 1080;
    d.aw = 2732;
    d.ah = 2048;
    d.target_info_count = 1;
    d.targets[0].prefered_width = 1920;
    d.targets[0].preferred_height = 1080;
  }
  ~InputRig() {
    tvlx_server_core_hid_manager_cleanup();
    tvlx_server_core_connection_manager_cleanup();
    host_.stop();
  }
  bool ok() const { return ok_; }
  const ClientContextPtr& client() const { return client_; }

 private:
  tvlx::test::PrivateHost host_;
  ClientContextPtr client_ = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  bool ok_ = false;
};

void BM_PenMessageToReport(benchmark::State& state) {
  static InputRig rig;
  if (!rig.ok()) {
    state.SkipWithError("the platform host with the HID bus did not start");
    return;
  }
  std::vector<double> micros;
  uint16_t n = 0;
  for (auto _ : state) {
    // A stroke in progress: tip down, moving (a stroke's start and end send hover-only reports).
    const TVLX_STYLUS_EVENT pen{2, 0x01, uint16_t(1000 + (n * 37) % 30000), uint16_t(2000 + (n * 53) % 28000),
                                1500, 5, -5, {}};
    ++n;
    const auto start = std::chrono::steady_clock::now();
    const int result = tvlx_server_core_client_process_stylus_event(rig.client(), pen);
    const auto end = std::chrono::steady_clock::now();
    if (result != 0) {
      state.SkipWithError("the pen report was refused");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (micros.empty()) return;
  const auto spread = tvlx::bench::latency_spread(std::move(micros));
  state.counters["median_us"] = spread.median;
  state.counters["p99_us"] = spread.p99;
}
BENCHMARK(BM_PenMessageToReport)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
