// Reads a minidump as an outside reader would, checking every offset
// against the file's size, and prints what it found as JSON:
//   {"streams":[types],"exception":{"thread":T,"code":C,"address":A,"rip":R,"rsp":S},
//    "threads":[{"id":T,"stack_start":A,"stack_size":N}],"modules":[{"name":"...","base":B,"size":N}]}
// Exit 1 when the file is not a well-formed dump.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Holds the whole file, with offsets counted from its first byte. A failed check throws, which
// abandons the dump.
struct Reader {
  std::string bytes;
  template <typename T>
  T at(uint64_t offset) const {
    // The sum cannot wrap, as offsets are built from 32-bit fields in 64 bits. The copy is by
    // memcpy because a field may lie at an unaligned offset.
    if (offset + sizeof(T) > bytes.size()) throw std::runtime_error("offset out of range");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  }
  void range(uint64_t offset, uint64_t size) const {
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file, offset 90
    // with size 20 fails since 20 > 10, while offset 100 with size 0 passes.
    if (offset > bytes.size() || size > bytes.size() - offset) throw std::runtime_error("range out of file");
  }
  // A name is a 32-bit length in bytes followed by UTF-16 units, so length 8 gives four
  // characters. Quotes and backslashes are refused because the text goes into the JSON unescaped.
  std::string name(uint32_t rva) const {
    const uint32_t length = at<uint32_t>(rva);
    range(rva + 4, length);
    std::string out;
    for (uint32_t i = 0; i < length; i += 2) {
      const uint16_t c = at<uint16_t>(rva + 4 + i);
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') throw std::runtime_error("unexpected name character");
      out += static_cast<char>(c);
    }
    return out;
  }
};

std::string read_dump(const Reader& r) {
  if (r.at<uint32_t>(0) != 0x504d444d) throw std::runtime_error("no MDMP signature");
  // Only the low 16 bits are the format version; the high half is specific to the writer.
  if ((r.at<uint32_t>(4) & 0xffff) != 0xa793) throw std::runtime_error("wrong version");
  const uint32_t count = r.at<uint32_t>(8);
  const uint32_t directory = r.at<uint32_t>(12);
  // A directory entry is 12 bytes: type, size, offset. The product is taken in 64 bits, since a
  // count of 0x20000000 would wrap in 32 and pass as a smaller table.
  r.range(directory, uint64_t{count} * 12);
  std::string streams, exception, threads, modules;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = directory + uint64_t{12} * i;
    const uint32_t type = r.at<uint32_t>(entry);
    const uint32_t size = r.at<uint32_t>(entry + 4);
    const uint32_t rva = r.at<uint32_t>(entry + 8);
    // Applies to streams of every type, including those not decoded below.
    r.range(rva, size);
    streams += (streams.empty() ? "" : ",") + std::to_string(type);
    // Exception stream: the thread id is at 0, the exception record starts at 8, and the size and
    // offset of the thread's context are at 160 and 164.
    if (type == 6) {
      const uint32_t context_size = r.at<uint32_t>(rva + 160);
      const uint32_t context = r.at<uint32_t>(rva + 164);
      r.range(context, context_size);
      // 0x100 is the end of the highest register read, rip at 0xf8 plus its 8 bytes.
      if (context_size < 0x100) throw std::runtime_error("short context");
      exception = "{\"thread\":" + std::to_string(r.at<uint32_t>(rva)) +
                  ",\"code\":" + std::to_string(r.at<uint32_t>(rva + 8)) +
                  ",\"address\":" + std::to_string(r.at<uint64_t>(rva + 24)) +
                  ",\"rip\":" + std::to_string(r.at<uint64_t>(context + 0xf8)) +
                  ",\"rsp\":" + std::to_string(r.at<uint64_t>(context + 0x98)) + "}";
    } else if (type == 3) {
      const uint32_t n = r.at<uint32_t>(rva);
      // The count needs no check of its own: one too large runs into a read past the end, which
      // throws.
      for (uint32_t t = 0; t < n; ++t) {
        const uint64_t th = rva + 4 + uint64_t{48} * t;
        // The stack's bytes must lie in the file too, not just the 48-byte entry describing them.
        r.range(r.at<uint32_t>(th + 36), r.at<uint32_t>(th + 32));
        threads += std::string(threads.empty() ? "" : ",") + "{\"id\":" + std::to_string(r.at<uint32_t>(th)) +
                   ",\"stack_start\":" + std::to_string(r.at<uint64_t>(th + 24)) +
                   ",\"stack_size\":" + std::to_string(r.at<uint32_t>(th + 32)) + "}";
      }
    } else if (type == 4) {
      const uint32_t n = r.at<uint32_t>(rva);
      r.range(rva + 4, uint64_t{n} * 108);
      for (uint32_t m = 0; m < n; ++m) {
        const uint64_t mod = rva + 4 + uint64_t{108} * m;
        modules += std::string(modules.empty() ? "" : ",") + "{\"name\":\"" + r.name(r.at<uint32_t>(mod + 20)) +
                   "\",\"base\":" + std::to_string(r.at<uint64_t>(mod)) +
                   ",\"size\":" + std::to_string(r.at<uint32_t>(mod + 8)) + "}";
      }
    }
  }
  // Only the exception is required; absent threads or modules give empty arrays.
  if (exception.empty()) throw std::runtime_error("no exception stream");
  return "{\"streams\":[" + streams + "],\"exception\":" + exception + ",\"threads\":[" + threads +
         "],\"modules\":[" + modules + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  // A file that cannot be opened gives an empty string, so the signature read throws and the exit
  // status is 1.
  Reader r{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  try {
    std::printf("%s\n", read_dump(r).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
