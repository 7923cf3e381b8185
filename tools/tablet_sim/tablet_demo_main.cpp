// The simulated iPad showing the PC: it connects (as tvlx_tablet_sim does),
// asks for a virtual display of its size, starts the display the PC selects
// for it, decodes the stream, saves the last picture as a PNG, draws one pen
// stroke across the picture, stops the display and ends.
//
//   tvlx_tablet_demo --control HOST:PORT --data HOST:PORT --picture OUT.png
//                    [--size WIDTHxHEIGHT] [--frames N] [--seconds N]
// Exit status 0 when every step happened within --seconds (default 60).
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/messages/message_records.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "common/tablet_protocol/tablet_records.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "tools/support/endpoint_text.h"
#include "tools/tablet_sim/frame_decoder.h"
#include "tools/tablet_sim/tablet_sim.h"

namespace {

using tvlx::sim::RecordedMessage;
using Messages = std::vector<RecordedMessage>;

int usage() {
  std::fprintf(stderr,
               "usage: tvlx_tablet_demo --control HOST:PORT --data HOST:PORT --picture OUT.png\n"
               "       [--size WIDTHxHEIGHT] [--frames N] [--seconds N]\n");
  return 2;
}

// Counts the PC's responses to `id` whatever their result code; a refusal counts as an answer too.
bool answered(const Messages& all, uint16_t id, size_t count = 1) {
  size_t n = 0;
  for (const auto& m : all)
    if (m.from_pc && m.header.message_id == id && m.header.message_type == TVLX_MESSAGE_TYPE_RESPONSE) ++n;
  return n >= count;
}

// The pointer refers into `all` and is valid only as long as that vector is; null when there is no
// response.
const RecordedMessage* last_answer(const Messages& all, uint16_t id) {
  const RecordedMessage* found = nullptr;
  for (const auto& m : all)
    if (m.from_pc && m.header.message_id == id && m.header.message_type == TVLX_MESSAGE_TYPE_RESPONSE) found = &m;
  return found;
}

// The display the PC marked selected for this tablet.
std::u16string selected_display(const RecordedMessage& answer) {
  if (answer.body.size() < sizeof(TVLX_DISPLAY_LIST)) return {};
  const auto list = tvlx_tablet_body_as<TVLX_DISPLAY_LIST>(answer.body.data(), answer.body.size());
  // Looks at 10 entries at most, whatever count the message claims.
  for (int i = 0; i < std::min<int>(list.display_info_count, 10); ++i) {
    const TVLX_DISPLAY_INFO& d = list.display_info[i];
    if (d.selected == 1) return tvlx_tablet_field_text(d.display_name, std::min<uint32_t>(d.display_name_length, 255));
  }
  return {};
}

// Keeps the low byte of each UTF-16 unit, so only plain ASCII names come out unchanged. It is used
// for the printed line only; the request carries the full name.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
  std::optional<boost::asio::ip::tcp::endpoint> control, data;
  std::string picture;
  unsigned width = 1366, height = 1024;
  long frames_wanted = 30, seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    // Advances `i` past the value, so it may run only once per option and only after has_value was
    // checked.
    auto value = [&] { return std::string(argv[++i]); };
    if (arg == "--control" && has_value) control = tvlx::tools::parse_tcp_endpoint(value());
    else if (arg == "--data" && has_value) data = tvlx::tools::parse_tcp_endpoint(value());
    else if (arg == "--picture" && has_value) picture = value();
    else if (arg == "--size" && has_value) {
      // "1366x1024" gives both numbers; fewer than two, a zero or a side above 8192 ends with the
      // usage text.
      if (std::sscanf(value().c_str(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0 || width > 8192 ||
          height > 8192)
        return usage();
    } else if (arg == "--frames" && has_value) frames_wanted = std::stol(value());
    else if (arg == "--seconds" && has_value) seconds = std::stol(value());
    else return usage();
  }
  if (!control || !data || picture.empty() || frames_wanted < 1 || seconds < 1) return usage();

  tvlx::sim::TabletSim sim(tvlx::sim::TabletScript{}, *control, *data);
  if (!sim.start()) return 1;
  std::printf("tablet_demo: control %u, data %u\n", sim.control_port(), sim.data_port());
  std::fflush(stdout);
  const auto limit = std::chrono::seconds(seconds);
  // Each step may take the full limit for itself. `done` runs while the simulator holds its lock,
  // so it must not call methods of `sim` that take that lock, such as messages().
  const auto step = [&](const char* what, const std::function<bool(const Messages&)>& done) {
    const bool ok = sim.wait_for(done, limit);
    std::printf("tablet_demo: %s%s\n", what, ok ? "" : " -- not within the time allowed");
    std::fflush(stdout);
    return ok;
  };
  const auto request = [&](uint16_t id, const void* body, size_t size) {
    sim.send_control(tvlx_tablet_encode(id, TVLX_MESSAGE_TYPE_REQUEST, 0, 0, body, size));
  };

  // Waits for a message the simulator itself sends: it records connect-complete once the key is
  // settled and the data connection is open, so requests are held back until then.
  bool ok = step("connected", [](const Messages& all) {
    for (const auto& m : all)
      if (!m.from_pc && m.header.message_id == TVLX_MESSAGE_ID_CONNECT_COMPLETE) return true;
    return false;
  });
  TVLX_VIRTUAL_DISPLAY_INFO virtual_display{};
  virtual_display.resolution_count = 1;
  virtual_display.resolutions[0] = {width, height, 1};
  // Once a step fails the later ones are skipped through `ok`, but control still reaches the stop
  // and join at the end.
  if (ok) {
    request(TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, &virtual_display, sizeof(virtual_display));
    ok = step("virtual display set", [](const Messages& a) { return answered(a, TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY); });
  }
  std::u16string display;
  if (ok) {
    request(TVLX_MESSAGE_ID_GET_DISPLAY_LIST, nullptr, 0);
    ok = step("display list", [](const Messages& a) { return answered(a, TVLX_MESSAGE_ID_GET_DISPLAY_LIST); });
    // messages() returns a copy that lives until the end of this statement, long enough for the
    // pointer into it. The pointer is not null because the step above has just seen a response.
    if (ok) display = selected_display(*last_answer(sim.messages(), TVLX_MESSAGE_ID_GET_DISPLAY_LIST));
    std::printf("tablet_demo: showing %s\n", display.empty() ? "(none selected)" : narrow(display).c_str());
    // Without a selected display there is no name to start, so the run counts as failed.
    ok = ok && !display.empty();
  }
  tvlx::sim::FrameDecoder decoder;
  if (ok) {
    // The name goes out as UTF-16 with a zero unit behind it: two characters make (2 + 1) * 2 = 6
    // bytes, and the fill with zeros supplies the terminator.
    std::vector<uint8_t> name((display.size() + 1) * 2, 0);
    std::memcpy(name.data(), display.data(), display.size() * 2);
    request(TVLX_MESSAGE_ID_START_DISPLAY, name.data(), name.size());
    // Frames are decoded as they come, each once.
    size_t seen = 0;
    // The predicate is called again after each change with the whole list, so `seen` lives outside
    // it and marks where the last call stopped. It is an index, so the recorded messages must not
    // be cleared meanwhile. Decoding in here holds the simulator's lock and makes its I/O thread
    // wait before recording more.
    ok = step("streaming", [&](const Messages& all) {
      for (; seen < all.size(); ++seen) {
        const RecordedMessage& m = all[seen];
        if (!m.from_pc || m.header.message_id != TVLX_MESSAGE_ID_FRAME_DATA || m.body.size() < sizeof(TVLX_FRAME_DATA))
          continue;
        const auto head = tvlx_tablet_body_as<TVLX_FRAME_DATA>(m.body.data(), m.body.size());
        // A frame whose stated size does not match the bytes that follow the head is skipped,
        // which keeps decode within the body.
        if (head.packet_size == m.body.size() - sizeof(TVLX_FRAME_DATA))
          decoder.decode(head.codec_kind, m.body.data() + sizeof(TVLX_FRAME_DATA), head.packet_size);
      }
      // Compares the total count, so frames that yield no picture do not bring the step closer to
      // its end.
      return decoder.pictures() >= uint64_t(frames_wanted);
    });
    std::printf("tablet_demo: %llu pictures of %ux%u decoded\n", static_cast<unsigned long long>(decoder.pictures()),
                decoder.width(), decoder.height());
  }
  if (ok) {
    ok = decoder.save_png(picture);
    std::printf("tablet_demo: last picture %s%s\n", picture.c_str(), ok ? "" : " -- not written");
  }
  if (ok) {
    // A stroke from the upper left to the lower right: in range, moves with the tip down, out of range.
    for (int i = 0; i <= 20; ++i) {
      // The first of the 21 events has phase 1, the last phase 4 and the 19 between them phase 2;
      // only those carry the 0x01 bit and a pressure.
      const uint16_t phase = i == 0 ? 1 : i == 20 ? 4 : 2;
      // The position runs from (6000, 6000) at i = 0 to (26000, 22000) at i = 20.
      const TVLX_STYLUS_EVENT pen{phase, uint8_t(phase == 2 ? 0x01 : 0x00), uint16_t(6000 + i * 1000),
                                  uint16_t(6000 + i * 800), uint16_t(phase == 2 ? 2000 : 0), 0, 0, {}};
      sim.send_data(tvlx_tablet_encode(TVLX_MESSAGE_ID_STYLUS_EVENT, TVLX_MESSAGE_TYPE_DATA, 0, 0, &pen, sizeof(pen)));
      // Spreads the stroke over about 210 ms instead of sending it in one burst.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("tablet_demo: pen stroke sent\n");
    request(TVLX_MESSAGE_ID_STOP_DISPLAY, nullptr, 0);
    ok = step("display stopped", [](const Messages& a) { return answered(a, TVLX_MESSAGE_ID_STOP_DISPLAY); });
  }
  // stop only asks the I/O thread to close everything; join waits until that is done, and both run
  // after a failed step too.
  sim.stop();
  sim.join();
  return ok ? 0 : 1;
}
