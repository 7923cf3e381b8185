/*
 * Stores frame messages as they are sent, replays their packets through ffmpeg and scores pictures
 * against each other. RecordingSink copies messages in and out under one mutex, so a sending
 * thread and a checking test can use it at the same time. decode_frames takes such a list, writes
 * the packets to one file and returns the result of the decoder run.
 */
#include "tests/stream/stream_test_support.h"

#include <cmath>
#include <fstream>

namespace tvlx::test {

int RecordingSink::send(const uint8_t* message, size_t size) {
  std::lock_guard lock(lock_);
  messages_.emplace_back(message, message + size);
  return 0;
}

size_t RecordingSink::count() {
  std::lock_guard lock(lock_);
  return messages_.size();
}

std::vector<std::vector<uint8_t>> RecordingSink::messages() {
  std::lock_guard lock(lock_);
  return messages_;
}

platform::ProcessResult run_program(const std::string& program, std::vector<std::string> args) {
  platform::ProcessOptions options;
  options.executable = program;
  options.args = std::move(args);
  options.max_output = 64u << 20;
  return platform::run_process(options);
}

platform::ProcessResult decode_frames(const std::vector<std::vector<uint8_t>>& messages, const std::string& demuxer,
                                      const std::string& folder) {
  const std::string stream = folder + "/stream." + demuxer;
  std::ofstream out(stream, std::ios::binary | std::ios::trunc);
  for (const auto& m : messages) out.write(reinterpret_cast<const char*>(m.data() + 30), std::streamsize(m.size() - 30));
  // Closed before ffmpeg starts, so that no packet bytes are still sitting in the stream's buffer.
  out.close();
  return run_program(TVLX_FFMPEG, {"-v", "error", "-f", demuxer, "-i", stream, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
}

double psnr_bgra(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++count;
  }
  // Equal pictures leave no error to divide by, so they score a fixed 99. An error of 5 in each
  // colour byte gives a mean square of 25 and 10 * log10(65025 / 25), about 34.15 dB.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

}  // namespace tvlx::test
