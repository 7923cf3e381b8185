// Conversion and encoding of captured pictures at the tablets' common sizes,
// for every encode mode this FFmpeg build offers.
#include <benchmark/benchmark.h>

#include <vector>

#include "server_core/stream/encoder_probe.h"
#include "server_core/stream/ffmpeg_encoder.h"
#include "server_core/stream/frame_convert.h"
#include "server_core/stream/video_encoder.h"

namespace {

struct Size {
  uint32_t width;
  uint32_t height;
};
const Size kSizes[] = {{1920, 1080}, {2732, 2048}};

// A screen-like picture: flat areas, gradients and some text-like detail.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, int n) {
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
      const bool detail = ((x + n * 8) / 7 + y / 11) % 9 == 0;
      p[0] = uint8_t(detail ? 20 : x * 255 / w);
      p[1] = uint8_t(detail ? 20 : y * 255 / h);
      p[2] = uint8_t(detail ? 20 : 200);
      p[3] = 255;
    }
  }
  return bgra;
}

void BM_Convert(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto format = state.range(1) == 0 ? PictureFormat::yuv420p : PictureFormat::nv12;
  const auto bgra = picture(size.width, size.height, 0);
  EncodePicture out;
  tvlx_encode_picture_allocate(out, format, size.width, size.height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tvlx_encode_picture_convert(bgra.data(), size.width * 4, size.width, size.height, out));
  }
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                 (format == PictureFormat::yuv420p ? " I420" : " NV12"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Convert)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Conversion and encoding of one frame, frames changing as a screen does.
void BM_Encode(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto mode = static_cast<uint32_t>(state.range(1));
  tvlx_ffmpeg_start();
  if (!tvlx_server_core_proc_manager_check_encode_mode(mode)) {
    state.SkipWithError("mode not offered by this FFmpeg build");
    return;
  }
  auto encoder = tvlx_video_encoder_create(mode);
  if (encoder->open({size.width, size.height, 60}) != 0) {
    state.SkipWithError("encoder did not open");
    return;
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 8; ++n) frames.push_back(picture(size.width, size.height, n));
  EncodePicture converted;
  tvlx_encode_picture_allocate(converted, encoder->format(), size.width, size.height);
  std::vector<uint8_t> packet;
  size_t bytes = 0;
  size_t n = 0;
  for (auto _ : state) {
    const auto& frame = frames[n++ % frames.size()];
    tvlx_encode_picture_convert(frame.data(), size.width * 4, size.width, size.height, converted);
    if (encoder->push(converted, packet) == TVLX_ENCODE_PACKET_READY) bytes += packet.size();
  }
  encoder->close();
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " + std::to_string(mode));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = double(bytes) / double(std::max<size_t>(1, n));
}
BENCHMARK(BM_Encode)->ArgsProduct({{0, 1}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
