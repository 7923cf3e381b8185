#include "common/zip/zip_deflate.h"

namespace tvlx::zip {
namespace {

constexpr int kLevel = 8;
constexpr int kRawWindowBits = -15;  // 32 KiB window, no header or trailer
constexpr int kMemLevel = 8;
constexpr int kGoodLength = 32;
constexpr int kMaxLazy = 128;
constexpr int kNiceLength = 258;
constexpr int kMaxChain = 1024;

}  // namespace

Deflater::~Deflater() {
  if (initialised_) deflateEnd(&stream_);
}

bool Deflater::start() {
  if (!initialised_) {
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      return false;
    }
    initialised_ = true;
  } else if (deflateReset(&stream_) != Z_OK) {
    return false;
  }
  // A reset restores the level's own tuning, so tune every stream.
  return deflateTune(&stream_, kGoodLength, kMaxLazy, kNiceLength, kMaxChain) == Z_OK;
}

bool Deflater::compress(const unsigned char* data, size_t size, bool finish,
                        const DeflateSink& sink) {
  if (!initialised_) return false;
  stream_.next_in = const_cast<unsigned char*>(data);
  stream_.avail_in = static_cast<uInt>(size);
  for (;;) {
    stream_.next_out = out_;
    stream_.avail_out = sizeof(out_);
    const int rc = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    const size_t produced = sizeof(out_) - stream_.avail_out;
    if (produced > 0 && !sink(out_, produced)) return false;
    if (rc == Z_STREAM_END) return true;
    // Room left in the output means all input was taken.
    if (!finish && stream_.avail_out != 0) return stream_.avail_in == 0;
    // Finishing must make progress until the stream ends.
    if (produced == 0) return false;
  }
}

}  // namespace tvlx::zip
