// Conversion and encoding of captured pictures at the tablets' common sizes,
// for every encode mode this FFmpeg build offers: the encoder alone, the whole
// pipeline, and beside them Debian's ffmpeg program on the same frames.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/ffmpeg_cli.h"
#include "bench/support/latency_spread.h"
#include "bench/support/resident_memory.h"
#include "bench/support/screen_picture.h"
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
// The frame rate the encoders are opened with, ffmpeg's included.
constexpr uint32_t kFrameRate = 60;

using tvlx::bench::screen_picture;
using tvlx::bench::screen_pictures;

std::string label(const Size& size, uint32_t mode) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " + std::to_string(mode);
}

// Whether this FFmpeg build offers the mode; the benchmark is skipped if not.
bool offered(benchmark::State& state, uint32_t mode) {
  tvlx_ffmpeg_start();
  if (tvlx_server_core_proc_manager_check_encode_mode(mode)) return true;
  state.SkipWithError("mode not offered by this FFmpeg build");
  return false;
}

void BM_Convert(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto format = state.range(1) == 0 ? PictureFormat::yuv420p : PictureFormat::nv12;
  const auto bgra = screen_picture(size.width, size.height, 0);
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
  if (!offered(state, mode)) return;
  auto encoder = tvlx_video_encoder_create(mode);
  if (encoder->open({size.width, size.height, kFrameRate}) != 0) {
    state.SkipWithError("encoder did not open");
    return;
  }
  const auto frames = screen_pictures(size.width, size.height, 8);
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
  state.SetLabel(label(size, mode));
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

// A pipeline sending to `sink`, started; null (and the benchmark skipped)
// when its encoder does not open.
std::shared_ptr<StreamPipeline> started_pipeline(benchmark::State& state, std::shared_ptr<FrameSink> sink,
                                                 std::atomic<uint32_t>& counter, uint32_t mode, Size size,
                                                 uint32_t frame_rate) {
  auto pipeline = std::make_shared<StreamPipeline>(std::move(sink), counter, [](const char16_t*) {});
  if (pipeline->open({mode, size.width, size.height, frame_rate}) != 0) {
    state.SkipWithError("encoder did not open");
    return nullptr;
  }
  pipeline->start();
  return pipeline;
}

void finish(StreamPipeline& pipeline) {
  pipeline.stop();
  pipeline.join();
  pipeline.close();
}

// Debian's ffmpeg program on the same frames with the same encoder and
// options, for a few seconds: the frame rate the pipeline is held to.
void BM_CommandLineEncoder(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto mode = static_cast<uint32_t>(state.range(1));
  if (!offered(state, mode)) return;
  const auto frames = screen_pictures(size.width, size.height, 8);
  double fps = 0;
  for (auto _ : state) {
    const auto run = tvlx::bench::ffmpeg_cli_encode(mode, size.width, size.height, kFrameRate, frames,
                                                    std::chrono::seconds(3));
    if (!run.ok) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    fps = run.fps;
    state.SetIterationTime(run.seconds);
  }
  state.SetLabel(label(size, mode));
  state.counters["fps"] = fps;
}
BENCHMARK(BM_CommandLineEncoder)->ArgsProduct({{0, 1}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(1);

// The whole pipeline (convert, queue, encode, frame message, socket) with
// frames pushed as fast as it takes them for a few seconds: frames per
// second counted as messages whose last byte was written to the socket.
void BM_PipelineThroughput(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto mode = static_cast<uint32_t>(state.range(1));
  if (!offered(state, mode)) return;
  const auto frames = screen_pictures(size.width, size.height, 8);
  double fps = 0;
  for (auto _ : state) {
    auto sink = std::make_shared<SocketSink>();
    std::atomic<uint32_t> counter{0};
    const auto pipeline = started_pipeline(state, sink, counter, mode, size, kFrameRate);
    if (!pipeline) return;
    const auto start = std::chrono::steady_clock::now();
    auto end = start;
    for (size_t n = 0; end - start < std::chrono::seconds(3); ++n) {
      pipeline->push(frames[n % frames.size()].data(), size.width * 4);
      end = std::chrono::steady_clock::now();
    }
    const auto sent = sink->wait_for(0);
    finish(*pipeline);
    const auto in_time = std::count_if(sent.begin(), sent.end(), [&](const auto& t) { return t <= end; });
    const double seconds = std::chrono::duration<double>(end - start).count();
    fps = double(in_time) / seconds;
    state.SetIterationTime(seconds);
  }
  state.SetLabel(label(size, mode));
  state.counters["fps"] = fps;
}
BENCHMARK(BM_PipelineThroughput)->ArgsProduct({{0, 1}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(1);

// One tablet's stream after capture at 30 frames per second, each frame
// changed: from the captured picture handed to the pipeline (convert, queue,
// encode, frame message) to the last byte of its message written to a
// socket; the encoder's own delay counts. Median and 99th percentile as
// counters, with the resident memory the streaming pipeline added.
void BM_FrameLatency(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const auto mode = static_cast<uint32_t>(state.range(1));
  constexpr size_t kFrames = 150;
  if (!offered(state, mode)) return;
  const auto frames = screen_pictures(size.width, size.height, 8);
  std::vector<double> latencies;
  double added = 0;
  for (auto _ : state) {
    const double before = tvlx::bench::resident_mb();
    auto sink = std::make_shared<SocketSink>();
    std::atomic<uint32_t> counter{0};
    const auto pipeline = started_pipeline(state, sink, counter, mode, size, 30);
    if (!pipeline) return;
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
    added = std::max(added, tvlx::bench::resident_mb() - before);
    finish(*pipeline);
    for (size_t n = 0; n < std::min(sent.size(), pushed.size()); ++n)
      latencies.push_back(std::chrono::duration<double, std::milli>(sent[n] - pushed[n]).count());
    state.SetIterationTime(double(kFrames) / 30.0);
  }
  if (latencies.empty()) return;
  const auto spread = tvlx::bench::latency_spread(std::move(latencies));
  state.SetLabel(label(size, mode));
  state.counters["median_ms"] = spread.median;
  state.counters["p99_ms"] = spread.p99;
  state.counters["pipeline_rss_mb"] = added;
}
BENCHMARK(BM_FrameLatency)->ArgsProduct({{0, 1}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
