// Conversion and encoding of captured pictures at the tablets' common sizes,
// for every encode mode this FFmpeg build offers.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "server_core/stream/encoder_probe.h"
#include "server_core/stream/ffmpeg_encoder.h"
#include "server_core/stream/frame_convert.h"
#include "server_core/stream/stream_pipeline.h"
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

// Sends each frame message to a local stream socket that another thread
// drains, and notes when its last byte went out.
class SocketSink : public FrameSink {
 public:
  SocketSink() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
    drain_ = std::thread([fd = fds_[1]] {
      std::vector<char> buffer(1 << 16);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  ~SocketSink() override {
    shutdown(fds_[0], SHUT_WR);
    drain_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  int send(const uint8_t* message, size_t size) override {
    for (size_t done = 0; done < size;) {
      const ssize_t n = write(fds_[0], message + done, size - done);
      if (n <= 0) return -1;
      done += size_t(n);
    }
    std::lock_guard lock(lock_);
    sent_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
    return 0;
  }
  // When each message's last byte went out, once `count` have (or 5 s passed).
  std::vector<std::chrono::steady_clock::time_point> wait_for(size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
    return sent_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread drain_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::chrono::steady_clock::time_point> sent_;
};

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One tablet's stream after capture at 30 frames per second, each frame
// changed: from the captured picture handed to the pipeline (convert, queue,
// encode, frame message) to the last byte of its message written to a
// socket; the encoder's own delay counts. Median and 99th percentile as
// counters, with the resident memory the streaming pipeline added.
void BM_FrameLatency(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto mode = static_cast<uint32_t>(state.range(1));
  constexpr size_t kFrames = 150;
  tvlx_ffmpeg_start();
  if (!tvlx_server_core_proc_manager_check_encode_mode(mode)) {
    state.SkipWithError("mode not offered by this FFmpeg build");
    return;
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 8; ++n) frames.push_back(picture(size.width, size.height, n));
  std::vector<double> latencies;
  double added = 0;
  for (auto _ : state) {
    const double before = resident_mb();
    auto sink = std::make_shared<SocketSink>();
    std::atomic<uint32_t> counter{0};
    auto pipeline = std::make_shared<StreamPipeline>(sink, counter, [](const char16_t*) {});
    if (pipeline->open({mode, size.width, size.height, 30}) != 0) {
      state.SkipWithError("encoder did not open");
      return;
    }
    pipeline->start();
    std::vector<std::chrono::steady_clock::time_point> pushed;
    auto next = std::chrono::steady_clock::now();
    for (size_t n = 0; n < kFrames; ++n) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(33333);
      pushed.push_back(std::chrono::steady_clock::now());
      if (!pipeline->push(frames[n % frames.size()].data(), size.width * 4)) {
        state.SkipWithError("frame dropped: the pipeline is slower than 30 frames per second");
        break;
      }
    }
    const auto sent = sink->wait_for(pushed.size() - 1);  // a delaying encoder holds the last one
    added = std::max(added, resident_mb() - before);
    pipeline->stop();
    pipeline->join();
    pipeline->close();
    for (size_t n = 0; n < std::min(sent.size(), pushed.size()); ++n)
      latencies.push_back(std::chrono::duration<double, std::milli>(sent[n] - pushed[n]).count());
    state.SetIterationTime(double(kFrames) / 30.0);
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " + std::to_string(mode));
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  state.counters["pipeline_rss_mb"] = added;
}
BENCHMARK(BM_FrameLatency)->ArgsProduct({{0, 1}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
