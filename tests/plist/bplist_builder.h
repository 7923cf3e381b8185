// Hand-assembled binary property lists for tests that need layouts no
// ordinary writer produces (odd sizes, bad references, cycles).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace plist_test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

inline void put_be(std::string& out, uint64_t value, unsigned size) {
  for (unsigned i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Layout {
  unsigned offset_size = 1;
  unsigned ref_size = 1;
  uint64_t top_object = 0;
};

// "bplist00", the objects (already encoded, references as the test wrote
// them), the offset table and the 32-byte trailer.
inline std::string make_bplist(const std::vector<std::string>& objects, Layout layout = {}) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table_offset = out.size();
  for (const uint64_t offset : offsets) put_be(out, offset, layout.offset_size);
  out += std::string(6, '\0');
  out += static_cast<char>(layout.offset_size);
  out += static_cast<char>(layout.ref_size);
  put_be(out, objects.size(), 8);
  put_be(out, layout.top_object, 8);
  put_be(out, table_offset, 8);
  return out;
}

// Byte offsets of trailer fields, counted from the end of the plist.
constexpr size_t kTrailerOffsetSize = 32 - 6;
constexpr size_t kTrailerRefSize = 32 - 7;
constexpr size_t kTrailerObjectCount = 32 - 12;  // low 4 bytes, big-endian
constexpr size_t kTrailerTableOffset = 32 - 24;

}  // namespace plist_test
