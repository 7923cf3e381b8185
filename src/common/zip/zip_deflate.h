// The deflate step of the zip writer: raw deflate streams (no zlib wrapper)
// from one encoder state that lives as long as its archive.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>

namespace tvlx::zip {

// Takes a piece of compressed output; false stops the stream.
using DeflateSink = std::function<bool(const unsigned char* data, size_t size)>;

class Deflater {
 public:
  Deflater() = default;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Begins a new stream: level 8 with a longer hash chain than zlib's level 8.
  bool start();
  // Compresses `size` bytes, ending the stream when `finish`. False when the
  // encoder reports an inconsistency or the sink refuses output.
  bool compress(const unsigned char* data, size_t size, bool finish, const DeflateSink& sink);

 private:
  z_stream stream_{};
  bool initialised_ = false;
  unsigned char out_[0x4000];
};

}  // namespace tvlx::zip
