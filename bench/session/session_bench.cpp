// Time from the usbmux Attached message to the connected state (a tablet
// already paired, so no pause after a new key), and the round trip of one
// request on a connected route, on loopback.
#include <benchmark/benchmark.h>

#include "bench/session/session_rig.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_ids.h"

namespace {

// Destroyed at exit, which stops the platform host and the simulators.
SessionRig& rig() {
  static const std::unique_ptr<SessionRig> instance = [] {
    auto r = std::make_unique<SessionRig>(1);
    if (!r->start()) std::abort();
    // Pair once: the tablet keeps the key, later connections present it.
    r->attach_all();
    if (!wait_until([&] { return r->all_connected(); }, 20000)) std::abort();
    return r;
  }();
  return *instance;
}

void BM_AttachedToConnected(benchmark::State& state) {
  SessionRig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    r.detach_all();
    if (!wait_until([&] { return r.client_count() == 0 && r.all_closed(); }, 20000)) state.SkipWithError("detach");
    state.ResumeTiming();
    r.attach_all();
    if (!wait_until([&] { return r.all_connected(); }, 20000)) state.SkipWithError("connect");
  }
}
BENCHMARK(BM_AttachedToConnected)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_RequestRoundTrip(benchmark::State& state) {
  SessionRig& r = rig();
  if (!wait_until([&] { return r.all_connected(); }, 20000)) state.SkipWithError("not connected");
  auto& sim = r.tablet(0);
  for (auto _ : state) {
    const size_t before = sim.messages().size();
    sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_GET_ENCODE_MODE, TVLX_MESSAGE_TYPE_REQUEST, 0, 0, nullptr, 0));
    sim.wait_for([&](const auto& all) {
      for (size_t i = before; i < all.size(); ++i)
        if (all[i].from_pc && all[i].header.message_id == TVLX_MESSAGE_ID_GET_ENCODE_MODE) return true;
      return false;
    }, std::chrono::seconds(5));
  }
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
