// What the stream tests share: a sink that records frame messages, a
// program run with a large output, and the PSNR of two B, G, R, A pictures.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "server_core/stream/frame_message.h"

namespace tvlx::test {

class RecordingSink : public FrameSink {
 public:
  int send(const uint8_t* message, size_t size) override;
  size_t count();
  std::vector<std::vector<uint8_t>> messages();

 private:
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> messages_;
};

platform::ProcessResult run_program(const std::string& program, std::vector<std::string> args);

// The packets of frame messages (past their 30 bytes of header and body),
// as one stream file in `folder`, decoded by ffmpeg into B, G, R, A pictures.
platform::ProcessResult decode_frames(const std::vector<std::vector<uint8_t>>& messages, const std::string& demuxer,
                                      const std::string& folder);

// Over the colour bytes only (every fourth byte, alpha, is left out).
double psnr_bgra(const uint8_t* a, const uint8_t* b, size_t bytes);

}  // namespace tvlx::test
