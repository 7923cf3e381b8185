// Debian's ffmpeg program encoding the same pictures with the same encoder,
// options and thread count as the core's encoder of an encode mode, as a
// yardstick for the core's own frame rate. The pictures are converted into
// the encoder's layout with the stream's own conversion on the writing
// thread, so both sides count the same conversion in the same place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::bench {

struct CommandLineRun {
  bool ok = false;
  std::string error;  // why not, with the end of ffmpeg's error output
  uint64_t frames = 0;
  double seconds = 0;  // from the start of the program to its exit
  double fps = 0;      // frames / seconds
};

// The arguments after the program's name: pictures of the size in the
// encoder's layout on standard input, encoded as the mode's encoder in the
// core does, output thrown away. Empty for a mode without a command-line equivalent.
std::vector<std::string> ffmpeg_cli_arguments(uint32_t mode, uint32_t width, uint32_t height, uint32_t frame_rate);

// Runs ffmpeg and writes it `pictures` (B, G, R, A) in turn, each converted
// and then written as one write, for
// `duration` (at least one of each); then closes its input and waits for it
// to finish. Not ok when it cannot start, fails, or outlives the duration by
// a minute (then it is killed).
CommandLineRun ffmpeg_cli_encode(uint32_t mode, uint32_t width, uint32_t height, uint32_t frame_rate,
                                 const std::vector<std::vector<uint8_t>>& pictures,
                                 std::chrono::milliseconds duration);

}  // namespace tvlx::bench
