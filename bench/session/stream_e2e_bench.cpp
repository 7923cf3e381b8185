// The whole road of a tablet's picture, with the simulated iPad: the
// agent's capture (played here) -> the core's capture thread, conversion,
// encoder and frame message -> usbmux daemon -> the tablet. For each size
// and offered mode: the frame rate the tablet receives, the time from each
// capture answer to its frame message's arrival at the tablet (median and
// 99th percentile), the resident memory the streaming added, and beside
// them Debian's ffmpeg program on the same pictures with the same encoder
// and options.
//
//   tvlx_stream_e2e_bench [--seconds N]
//
// Each case runs in a process of its own (this program with --case W H
// MODE), so that every case's memory is measured from the same start.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "bench/session/frame_stamp.h"
#include "bench/session/played_capture.h"
#include "bench/session/session_rig.h"
#include "bench/support/ffmpeg_cli.h"
#include "bench/support/latency_spread.h"
#include "bench/support/resident_memory.h"
#include "bench/support/screen_picture.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "common/tablet_protocol/tablet_records.h"
#include "platform/process/process.h"
#include "tools/tablet_sim/frame_decoder.h"

namespace {

using namespace std::chrono_literals;
using tvlx::sim::RecordedMessage;
using tvlx::sim::TabletSim;

const std::u16string kDisplay = u"\\\\.\\DISPLAY7";
constexpr uint32_t kTabletFrameRate = 120;  // a tablet's default
constexpr size_t kFrameHeader = 10;          // codec kind u16, count u32, size u32

struct Size {
  uint32_t width;
  uint32_t height;
};
const Size kSizes[] = {{1920, 1080}, {2732, 2048}};
const uint32_t kModes[] = {TVLX_ENCODE_MODE_MPEG2, TVLX_ENCODE_MODE_MPEG4, TVLX_ENCODE_MODE_X264};

struct Figures {
  size_t received = 0;
  size_t matched = 0;  // frames whose stamp was read and whose capture answer is known
  size_t in_decoder = 0;  // frames whose picture the decoder still held at the end
  double tablet_fps = 0;
  tvlx::bench::LatencySpread latency;
  double added_mb = 0;
  double cli_fps = 0;
};

bool is_frame(const RecordedMessage& m) {
  return m.from_pc && m.data_connection && m.header.message_id == TVLX_MESSAGE_ID_FRAME_DATA;
}

bool answered(const TabletSim& sim, uint16_t id, uint32_t* result = nullptr, std::vector<uint8_t>* body = nullptr) {
  return sim.wait_for([&](const std::vector<RecordedMessage>& all) {
    for (const auto& m : all)
      if (m.from_pc && !m.data_connection && m.header.message_id == id &&
          m.header.message_type == TVLX_MESSAGE_TYPE_RESPONSE) {
        if (result) *result = m.header.message_reserved;
        if (body) *body = m.body;
        return true;
      }
    return false;
  }, 20s);
}

void request(TabletSim& sim, uint16_t id, const void* body = nullptr, size_t size = 0) {
  sim.clear_messages();  // the answer waited for is the one to this request
  sim.send_control(tvlx_tablet_encode(id, TVLX_MESSAGE_TYPE_REQUEST, 0, 0, static_cast<const uint8_t*>(body), size));
}

// RSS less the message bodies the simulated tablet holds, read at one moment
// (under the simulator's lock): what the PC side of the streaming costs.
double resident_less_recorded(const TabletSim& sim) {
  double resident = 0;
  sim.wait_for([&](const std::vector<RecordedMessage>& all) {
    size_t held = 0;
    for (const auto& m : all) held += m.body.capacity();
    resident = tvlx::bench::resident_mb() - double(held) / (1024.0 * 1024.0);
    return true;
  }, 0ms);
  return resident;
}

// Decodes every frame message as the tablet would and matches the stamp of
// each picture to the capture answer it came from. Pictures come out in the
// order their messages arrived, but a decoder may hold one back until the
// next message (MPEG-2 does), so a picture belongs to the oldest message
// whose picture has not come out yet.
void measure_frames(const TabletSim& sim, PlayedCapture& capture, Figures& figures) {
  std::vector<double> latencies;
  sim.wait_for([&](const std::vector<RecordedMessage>& all) {
    tvlx::sim::FrameDecoder decoder;
    std::chrono::steady_clock::time_point first{}, last{};
    std::deque<std::chrono::steady_clock::time_point> waiting;  // arrivals of messages not yet shown
    std::optional<uint32_t> next;                                // the lowest number the next picture may carry
    for (const auto& m : all) {
      if (!is_frame(m) || m.body.size() < kFrameHeader) continue;
      if (figures.received++ == 0) first = m.when;
      last = m.when;
      waiting.push_back(m.when);
      uint16_t kind;
      std::memcpy(&kind, m.body.data(), sizeof(kind));
      const uint64_t before = decoder.pictures();
      if (!decoder.decode(kind, m.body.data() + kFrameHeader, m.body.size() - kFrameHeader)) {
        std::fprintf(stderr, "frame %zu: not decoded\n", figures.received);
        waiting.pop_back();
        continue;
      }
      // Only the last of the pictures one message gives is kept to read.
      for (uint64_t n = decoder.pictures() - before; n > 1 && !waiting.empty(); --n) {
        std::fprintf(stderr, "frame %zu: a picture passed unread\n", figures.received);
        waiting.pop_front();
      }
      if (decoder.pictures() == before || waiting.empty()) continue;
      const auto arrived = waiting.front();
      waiting.pop_front();
      const auto number = tvlx::bench::frame_stamp_read(decoder.rgb().data(), decoder.width(), decoder.height());
      std::chrono::steady_clock::time_point at;
      // Captures reach the tablet in order: a number not above the last is a misread or a stale picture.
      if (!number || (next && *number < *next) || !capture.answered_at(*number, at)) {
        std::fprintf(stderr, "frame %zu: stamp %s\n", figures.received,
                     number ? std::to_string(*number).c_str() : "unreadable");
        continue;
      }
      next = *number + 1;
      ++figures.matched;
      latencies.push_back(std::chrono::duration<double, std::milli>(arrived - at).count());
    }
    figures.in_decoder = waiting.size();
    if (figures.received > 1)
      figures.tablet_fps = double(figures.received - 1) / std::chrono::duration<double>(last - first).count();
    return true;
  }, 0ms);
  figures.latency = tvlx::bench::latency_spread(std::move(latencies));
}

// One size and mode; prints its row. 0, or 1 with the reason on stderr.
int run_case(Size size, uint32_t mode, int seconds) {
  const auto fail = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
  };
  const auto pictures = tvlx::bench::screen_pictures(size.width, size.height, 8);
  SessionRig rig(1);
  if (!rig.start()) return fail("the rig did not start");
  rig.attach_all();
  if (!wait_until([&] { return rig.all_connected(); }, 20000)) return fail("the tablet did not connect");
  TabletSim& sim = rig.tablet(0);
  rig.put_display(kDisplay, size.width, size.height);

  std::vector<uint8_t> body;
  request(sim, TVLX_MESSAGE_ID_GET_ENCODE_MODE);
  if (!answered(sim, TVLX_MESSAGE_ID_GET_ENCODE_MODE, nullptr, &body) || body.size() < sizeof(TVLX_ENCODE_MODE))
    return fail("no answer to get-encode-mode");
  TVLX_ENCODE_MODE modes;
  std::memcpy(&modes, body.data(), sizeof(modes));
  if ((modes.encode_mode & mode) == 0) {
    std::printf("%4ux%-4u  %4u  not offered by this PC\n", size.width, size.height, mode);
    return 0;
  }
  const TVLX_ENCODE_MODE chosen{mode};
  request(sim, TVLX_MESSAGE_ID_SET_ENCODE_MODE, &chosen, sizeof(chosen));
  if (!answered(sim, TVLX_MESSAGE_ID_SET_ENCODE_MODE)) return fail("no answer to set-encode-mode");

  PlayedCapture capture(pictures, size.width, size.height, size_t(seconds) * kTabletFrameRate * 2 + 1000);
  std::this_thread::sleep_for(1s);  // connected and idle
  const double idle = tvlx::bench::resident_mb();
  std::vector<uint8_t> name((kDisplay.size() + 1) * sizeof(char16_t), 0);  // UTF-16, NUL-ended
  std::memcpy(name.data(), kDisplay.data(), kDisplay.size() * sizeof(char16_t));
  request(sim, TVLX_MESSAGE_ID_START_DISPLAY, name.data(), name.size());
  uint32_t result = 1;
  if (!answered(sim, TVLX_MESSAGE_ID_START_DISPLAY, &result) || result != 0) return fail("start-display failed");
  Figures figures;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    figures.added_mb = std::max(figures.added_mb, resident_less_recorded(sim) - idle);
  }
  sim.send_control(tvlx_tablet_encode(TVLX_MESSAGE_ID_STOP_DISPLAY, TVLX_MESSAGE_TYPE_REQUEST, 0, 0, nullptr, 0));
  if (!answered(sim, TVLX_MESSAGE_ID_STOP_DISPLAY)) return fail("no answer to stop-display");
  if (capture.wrong_size_requests() != 0) return fail("the core captured at another size");

  measure_frames(sim, capture, figures);
  const auto cli = tvlx::bench::ffmpeg_cli_encode(mode, size.width, size.height, kTabletFrameRate, pictures,
                                                  std::chrono::seconds(seconds));
  if (!cli.ok) return fail(cli.error.c_str());
  figures.cli_fps = cli.fps;
  std::printf("%4ux%-4u  %4u  %10.1f  %10.1f  %9.1f  %9.1f  %9.1f  %8u  %8zu  %8zu  %10zu\n", size.width, size.height,
              mode, figures.tablet_fps, cli.fps, figures.latency.median, figures.latency.p99, figures.added_mb,
              capture.answers(), figures.received, figures.matched, figures.in_decoder);
  // Every frame is matched but the one a delaying decoder may still hold.
  if (figures.received == 0 || figures.in_decoder > 1 ||
      figures.matched + figures.in_decoder != figures.received)
    return fail("frames without a readable stamp");
  return 0;
}

std::string this_program() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--case" && i + 3 < argc) {
      const Size size{uint32_t(std::strtoul(argv[i + 1], nullptr, 10)), uint32_t(std::strtoul(argv[i + 2], nullptr, 10))};
      if (size.width < tvlx::bench::kStampWidth || size.height < tvlx::bench::kStampHeight) return 2;
      return run_case(size, uint32_t(std::strtoul(argv[i + 3], nullptr, 10)), seconds);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%-9s  %4s  %10s  %10s  %9s  %9s  %9s  %8s  %8s  %8s  %10s\n", "size", "mode", "tablet_fps",
              "ffmpeg_fps", "median_ms", "p99_ms", "added_mb", "captured", "received", "matched", "in_decoder");
  std::fflush(stdout);
  int failures = 0;
  for (const Size& size : kSizes)
    for (const uint32_t mode : kModes) {
      tvlx::platform::ProcessOptions options;
      options.executable = this_program();
      options.args = {"--case", std::to_string(size.width), std::to_string(size.height), std::to_string(mode),
                      "--seconds", std::to_string(seconds)};
      options.timeout = std::chrono::seconds(seconds + 240);
      const auto run = tvlx::platform::run_process(options);
      std::fputs(run.out.c_str(), stdout);
      if (run.exit_code != 0) {
        ++failures;
        std::printf("%4ux%-4u  %4u  failed (exit %d%s): %s\n", size.width, size.height, mode, run.exit_code,
                    run.timed_out ? ", timed out" : "", run.err.c_str());
      }
      std::fflush(stdout);
    }
  return failures == 0 ? 0 : 1;
}
