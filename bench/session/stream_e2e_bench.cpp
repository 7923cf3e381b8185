// The whole road of a tablet's picture, with the simulated iPad: the
// agent's capture -> the core's capture thread, conversion, encoder and
// frame message -> usbmux daemon -> the tablet. For each size, offered mode
// and picture source: the frame rate the tablet receives (frame messages,
// and of them new pictures: an unchanged screen is encoded again), the time from the
// capture request that took each picture to its frame message's arrival at
// the tablet (median and 99th percentile after the first second, also in
// frame intervals, and the first frame's alone), the resident memory the
// streaming added, and for the played source Debian's ffmpeg program on the
// same pictures with the same encoder, options, thread count and conversion.
//
// Picture sources:
//   played   the capture is played: each request is answered with the next
//            picture (the core's stages alone);
//   monitor  the capture library grabs the virtual monitor (the surface the
//            platform host shows for it), as large as the tablet's picture;
//   xscreen  the capture library grabs the X screen of a private Xvfb, a
//            portrait 1440x2560 monitor, scaled to the tablet's picture and
//            turned a quarter;
//            both screens change again as soon as the capture took a
//            picture, at most 120 times a second;
//   +load    beside the stream, one busy process per hardware thread.
//
//   tvlx_stream_e2e_bench [--seconds N] [--source played|monitor|xscreen|load]
//
// Each case runs in a process of its own (this program with --case W H
// MODE SOURCE LOAD), so that every case's memory is measured from the same
// start.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/session/frame_stamp.h"
#include "bench/session/library_capture.h"
#include "bench/session/played_capture.h"
#include "bench/session/screen_painter.h"
#include "bench/session/session_rig.h"
#include "bench/support/cpu_load.h"
#include "bench/support/ffmpeg_cli.h"
#include "bench/support/latency_spread.h"
#include "bench/support/resident_memory.h"
#include "bench/support/screen_picture.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "common/tablet_protocol/tablet_records.h"
#include "common/text/text.h"
#include "display_client/vdispiddlib.h"
#include "platform/display/display_configuration.h"
#include "platform/display/monitor_surface.h"
#include "platform/process/process.h"
#include "tests/support/xvfb_server.h"
#include "tools/tablet_sim/frame_decoder.h"

namespace {

using namespace std::chrono_literals;
using tvlx::sim::RecordedMessage;
using tvlx::sim::TabletSim;

const std::u16string kPlayedDisplay = u"\\\\.\\DISPLAY7";
constexpr uint32_t kTabletFrameRate = 120;  // a tablet's default
constexpr uint32_t kPaintRate = 120;        // the screen's refresh
constexpr size_t kFrameHeader = 10;         // codec kind u16, count u32, size u32
// The X screen: a portrait monitor the tablet shows turned.
constexpr uint32_t kXScreenWidth = 1440;
constexpr uint32_t kXScreenHeight = 2560;

struct Size {
  uint32_t width;
  uint32_t height;
};
const Size kSizes[] = {{1920, 1080}, {2732, 2048}};
const uint32_t kModes[] = {TVLX_ENCODE_MODE_MPEG2, TVLX_ENCODE_MODE_MPEG4, TVLX_ENCODE_MODE_X264};

enum class Source { played, monitor, xscreen };
const char* const kSourceNames[] = {"played", "monitor", "xscreen"};

struct Case {
  Size size;
  uint32_t mode;
  Source source;
  bool load;
};

struct Figures {
  size_t received = 0;
  size_t matched = 0;     // frames whose stamp was read and whose capture request is known
  size_t repeated = 0;    // frames of an unchanged screen, encoded again
  size_t in_decoder = 0;  // frames whose picture the decoder still held at the end
  double tablet_fps = 0;    // frame messages a second
  double distinct_fps = 0;  // of them, new pictures a second (repeats left out)
  tvlx::bench::LatencySpread latency;  // of the frames after the first second
  double first_ms = 0;                  // the stream's first frame
  double added_mb = 0;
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

// The stream's start (the encoder's first pictures, its threads and buffers
// coming up) is left out of the spread and shown by the first frame alone.
constexpr auto kWarmUp = std::chrono::seconds(1);

// Decodes every frame message as the tablet would and matches the stamp of
// each picture to the capture request it came from. Pictures come out in the
// order their messages arrived, but a decoder may hold one back until the
// next message (when a stream announces B-frames), so a picture belongs to
// the oldest message whose picture has not come out yet.
void measure_frames(const TabletSim& sim, CaptureSource& capture, Figures& figures) {
  std::vector<double> latencies;
  sim.wait_for([&](const std::vector<RecordedMessage>& all) {
    tvlx::sim::FrameDecoder decoder;
    std::chrono::steady_clock::time_point first{}, last{};
    std::deque<std::chrono::steady_clock::time_point> waiting;  // arrivals of messages not yet shown
    std::optional<uint32_t> shown;                               // the number of the last picture shown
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
      if (number && shown && *number == *shown) {
        ++figures.repeated;  // the screen did not change: its last picture again
        continue;
      }
      std::chrono::steady_clock::time_point at;
      // Captures reach the tablet in order: a number below the last is a misread or a stale picture.
      if (!number || (shown && *number < *shown) || !capture.requested_at(*number, at)) {
        std::fprintf(stderr, "frame %zu: stamp %s\n", figures.received,
                     number ? std::to_string(*number).c_str() : "unreadable");
        continue;
      }
      shown = number;
      const double ms = std::chrono::duration<double, std::milli>(arrived - at).count();
      if (figures.matched++ == 0) figures.first_ms = ms;
      if (arrived - first >= kWarmUp) latencies.push_back(ms);
    }
    figures.in_decoder = waiting.size();
    if (figures.received > 1) {
      figures.tablet_fps = double(figures.received - 1) / std::chrono::duration<double>(last - first).count();
      figures.distinct_fps = figures.tablet_fps * double(figures.matched) / double(figures.received);
    }
    return true;
  }, 0ms);
  figures.latency = tvlx::bench::latency_spread(std::move(latencies));
}

// The virtual monitor, plugged in at `size`: its device name and monitor id.
bool plug_virtual_monitor(Size size, std::u16string& name, uint32_t& monitor_id) {
  TVLX_IDD_RESOLUTION_LIST list{};
  list.count = 1;
  list.entries[0] = {size.width, size.height, 1, kPaintRate};
  if (idd_set_resolution_list(1, &list) != 0 || idd_connect(1) != 0) return false;
  return wait_until([&] {
    for (const auto& path : tvlx::platform::display_configuration().paths)
      if (path.output_technology == tvlx::platform::kOutputTechnologyIndirectWired) {
        monitor_id = path.target_id;
        name = tvlx::text::utf8_to_utf16(path.source_device_name);
        return true;
      }
    return false;
  }, 20000);
}

// The X display's monitor (the host's primary one): its device name.
std::u16string x_screen_name() {
  for (const auto& path : tvlx::platform::display_configuration().paths)
    if (path.output_technology != tvlx::platform::kOutputTechnologyIndirectWired)
      return tvlx::text::utf8_to_utf16(path.source_device_name);
  return {};
}

// One case; prints its row. 0, or 1 with the reason on stderr.
int run_case(const Case& c, int seconds) {
  const auto fail = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
  };
  // Forked before any thread of this process starts.
  std::optional<tvlx::bench::CpuLoad> load;
  if (c.load) load.emplace(std::max(1u, std::thread::hardware_concurrency()), std::chrono::seconds(seconds + 120));

  const Size size = c.size;
  const bool turned = c.source == Source::xscreen;
  const Size screen = c.source == Source::xscreen ? Size{kXScreenWidth, kXScreenHeight} : size;
  const auto pictures = tvlx::bench::screen_pictures(screen.width, screen.height, 8);
  tvlx::test::XvfbServer xvfb;  // before the host, which takes the X screen's mode as its monitor's
  if (c.source == Source::xscreen &&
      !xvfb.start(std::to_string(kXScreenWidth) + "x" + std::to_string(kXScreenHeight)))
    return fail("Xvfb did not start");
  auto rig = std::make_unique<SessionRig>(1);
  if (!rig->start()) return fail("the rig did not start");
  rig->attach_all();
  if (!wait_until([&] { return rig->all_connected(); }, 20000)) return fail("the tablet did not connect");
  TabletSim& sim = rig->tablet(0);

  std::u16string display = kPlayedDisplay;
  std::unique_ptr<PaintTarget> target;
  if (c.source == Source::monitor) {
    uint32_t monitor_id = 0;
    if (!plug_virtual_monitor(size, display, monitor_id)) return fail("the virtual monitor did not come");
    const std::string surface = tvlx::platform::monitor_surface_path(rig->host_root(), monitor_id);
    wait_until([&] { return (target = monitor_surface_target(surface, size.width, size.height)) != nullptr; }, 20000);
  } else if (c.source == Source::xscreen) {
    display = x_screen_name();
    target = x_root_target(screen.width, screen.height);
  }
  if (c.source != Source::played && !target) return fail("no screen to paint");
  rig->put_display(display, size.width, size.height, turned ? 1 : 0);

  std::vector<uint8_t> body;
  request(sim, TVLX_MESSAGE_ID_GET_ENCODE_MODE);
  if (!answered(sim, TVLX_MESSAGE_ID_GET_ENCODE_MODE, nullptr, &body) || body.size() < sizeof(TVLX_ENCODE_MODE))
    return fail("no answer to get-encode-mode");
  TVLX_ENCODE_MODE modes;
  std::memcpy(&modes, body.data(), sizeof(modes));
  if ((modes.encode_mode & c.mode) == 0) {
    std::printf("%4ux%-4u  %4u  not offered by this PC\n", size.width, size.height, c.mode);
    return 0;
  }
  const TVLX_ENCODE_MODE chosen{c.mode};
  request(sim, TVLX_MESSAGE_ID_SET_ENCODE_MODE, &chosen, sizeof(chosen));
  if (!answered(sim, TVLX_MESSAGE_ID_SET_ENCODE_MODE)) return fail("no answer to set-encode-mode");

  const size_t capacity = size_t(seconds) * kTabletFrameRate * 2 + 1000;
  std::unique_ptr<PlayedCapture> played;
  std::unique_ptr<LibraryCapture> library;
  std::unique_ptr<ScreenPainter> painter;
  if (c.source == Source::played) {
    played = std::make_unique<PlayedCapture>(pictures, size.width, size.height, capacity);
  } else {
    library = std::make_unique<LibraryCapture>(capacity);
    painter = std::make_unique<ScreenPainter>(
        std::move(target), PaintLayout{screen.width, screen.height, size.width, size.height, uint16_t(turned ? 1 : 0)},
        pictures, kPaintRate, [&library = *library](uint32_t n) { return library.wait_taken(n, 100ms); });
    if (!painter->start()) return fail("the screen was not painted");
  }
  CaptureSource& capture = played ? static_cast<CaptureSource&>(*played) : *library;
  std::this_thread::sleep_for(1s);  // connected and idle
  const double idle = tvlx::bench::resident_mb();
  std::vector<uint8_t> name((display.size() + 1) * sizeof(char16_t), 0);  // UTF-16, NUL-ended
  std::memcpy(name.data(), display.data(), display.size() * sizeof(char16_t));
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
  if (painter) {
    painter->stop();
    const auto stats = library->stats();
    std::fprintf(stderr, "screen pictures painted: %u; display-buffer requests: %u, %.1f ms each in the library\n",
                 painter->painted(), stats.requests, stats.request_ms);
  }
  load.reset();
  if (played && played->wrong_size_requests() != 0) return fail("the core captured at another size");
  if (library && library->stats().refused != 0) return fail("the capture library refused the start");
  if (library && library->stats().unreadable != 0) return fail("stamps unreadable in the captured pictures");

  measure_frames(sim, capture, figures);
  if (c.source == Source::monitor) idd_disconnect(1);
  rig.reset();
  std::string cli_fps = "-";
  if (c.source == Source::played && !c.load) {
    const auto cli = tvlx::bench::ffmpeg_cli_encode(c.mode, size.width, size.height, kTabletFrameRate, pictures,
                                                    std::chrono::seconds(seconds));
    if (!cli.ok) return fail(cli.error.c_str());
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", cli.fps);
    cli_fps = text;
  }
  const std::string source = std::string(kSourceNames[int(c.source)]) + (c.load ? "+load" : "");
  std::printf(
      "%4ux%-4u  %4u  %-12s  %10.1f  %12.1f  %10s  %9.1f  %9.1f  %10.1f  %8.1f  %9.1f  %8u  %8zu  %8zu  %8zu  %10zu\n",
      size.width, size.height, c.mode, source.c_str(), figures.tablet_fps, figures.distinct_fps, cli_fps.c_str(),
      figures.latency.median, figures.latency.p99, figures.latency.p99 * figures.tablet_fps / 1000.0,
      figures.first_ms, figures.added_mb, capture.answers(), figures.received, figures.matched,
      figures.repeated, figures.in_decoder);
  // Every frame is matched but the one a delaying decoder may still hold.
  if (figures.received == 0 || figures.in_decoder > 1 ||
      figures.matched + figures.repeated + figures.in_decoder != figures.received)
    return fail("frames without a readable stamp");
  return 0;
}

std::string this_program() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Source source : {Source::played, Source::monitor, Source::xscreen})
    for (const Size& size : kSizes)
      for (const uint32_t mode : kModes) cases.push_back({size, mode, source, false});
  for (const Size& size : kSizes)
    for (const uint32_t mode : kModes) cases.push_back({size, mode, Source::monitor, true});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 4;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--source" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--case" && i + 5 < argc) {
      Case c{{uint32_t(std::strtoul(argv[i + 1], nullptr, 10)), uint32_t(std::strtoul(argv[i + 2], nullptr, 10))},
             uint32_t(std::strtoul(argv[i + 3], nullptr, 10)), Source::played, std::string(argv[i + 5]) == "1"};
      const std::string source = argv[i + 4];
      for (int s = 0; s < 3; ++s)
        if (source == kSourceNames[s]) c.source = Source(s);
      i += 5;
      if (c.size.width < tvlx::bench::kStampWidth || c.size.height < tvlx::bench::kStampHeight) return 2;
      // --seconds may follow.
      for (int j = i + 1; j + 1 < argc; ++j)
        if (std::string(argv[j]) == "--seconds") seconds = std::max(1, std::atoi(argv[j + 1]));
      return run_case(c, seconds);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--source played|monitor|xscreen|load]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%-9s  %4s  %-12s  %10s  %12s  %10s  %9s  %9s  %10s  %8s  %9s  %8s  %8s  %8s  %8s  %10s\n", "size", "mode",
              "source", "tablet_fps", "distinct_fps", "ffmpeg_fps", "median_ms", "p99_ms", "p99_frames", "first_ms", "added_mb",
              "captured", "received", "matched", "repeated", "in_decoder");
  std::fflush(stdout);
  int failures = 0;
  for (const Case& c : all_cases()) {
    if (!only.empty() && only != (c.load ? "load" : kSourceNames[int(c.source)])) continue;
    tvlx::platform::ProcessOptions options;
    options.executable = this_program();
    options.args = {"--case", std::to_string(c.size.width), std::to_string(c.size.height), std::to_string(c.mode),
                    kSourceNames[int(c.source)], c.load ? "1" : "0", "--seconds", std::to_string(seconds)};
    options.timeout = std::chrono::seconds(seconds + 240);
    const auto run = tvlx::platform::run_process(options);
    std::fputs(run.out.c_str(), stdout);
    if (run.exit_code != 0) {
      ++failures;
      std::printf("%4ux%-4u  %4u  %-12s  failed (exit %d%s): %s\n", c.size.width, c.size.height, c.mode,
                  kSourceNames[int(c.source)], run.exit_code, run.timed_out ? ", timed out" : "", run.err.c_str());
    }
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
