// Binary property lists: big-endian numbers, objects found through an
// offset table, containers holding object references. Every range is checked
// against the buffer before it is read, and the tree a plist expands to is
// bounded, since shared references let a few bytes name a huge tree.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/plist/plist.h"
#include "common/plist/plist_binary.h"
#include "common/text/text.h"

namespace Plist::detail {
namespace {

constexpr size_t kTrailerSize = 32;
// What one value costs against the expansion budget besides its payload:
// roughly the memory of a boost::any node in a container.
constexpr uint64_t kObjectCost = 64;
// A 100-byte plist gets 16777216 + 3200 units, enough for about 262000 values at 64 each before
// payloads are counted.
constexpr uint64_t kMinBudget = 16u << 20;
constexpr uint64_t kBudgetPerInputByte = 32;

// The high four bits of an object's marker byte. The low four carry a size or count: 0x53 is an
// ASCII string of three characters.
enum : unsigned {
  kKindSimple = 0x0,
  kKindInteger = 0x1,
  kKindReal = 0x2,
  kKindDate = 0x3,
  kKindData = 0x4,
  kKindAscii = 0x5,
  kKindUtf16 = 0x6,
  kKindArray = 0xA,
  kKindDict = 0xD,
};

// Bytes 01 02 give 258. n must not exceed 8, or the leading bytes are shifted out.
uint64_t read_be(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Serves one read() call, which fills the offset table and reference size that parse() depends on.
// parse() and parse_container() then call each other down the tree. The input is borrowed, while
// the returned values own copies of their payloads.
class BinaryReader {
 public:
  BinaryReader(const unsigned char* data, size_t size)
      : data_(data), size_(size), budget_(kMinBudget + kBudgetPerInputByte * uint64_t{size}) {}

  boost::any read() {
    // With fewer than 32 bytes the offset becomes 0 and range() refuses the length, so short input
    // throws instead of wrapping the subtraction.
    const unsigned char* trailer = range(size_ >= kTrailerSize ? size_ - kTrailerSize : 0,
                                         kTrailerSize);
    const unsigned offset_size = trailer[6];
    ref_size_ = trailer[7];
    // Zero would make counted_range divide by zero, and more than 8 bytes would not fit read_be's
    // result.
    if (offset_size < 1 || offset_size > 8 || ref_size_ < 1 || ref_size_ > 8)
      throw Error("Plist: invalid trailer sizes");
    const uint64_t object_count = read_be(trailer + 12, 4);
    const uint64_t table_offset = read_be(trailer + 24, 8);
    const unsigned char* table = counted_range(table_offset, object_count, offset_size);
    offsets_.resize(object_count);
    // Keeping 32 bits means that later sums such as offset + 2 cannot wrap in 64 bits before
    // range() checks them.
    for (uint64_t i = 0; i < object_count; ++i)
      offsets_[i] = read_be(table + i * offset_size, offset_size) & 0xFFFFFFFFu;
    in_progress_.assign(object_count, false);
    // The trailer's top object is ignored: the root is always object 0.
    return parse(0, 0);
  }

 private:
  const unsigned char* range(uint64_t offset, uint64_t length) const {
    // Subtracting avoids the overflow that offset + length could have. In 100 bytes, offset 90
    // leaves 10, so a length of 20 throws.
    if (offset > size_ || length > size_ - offset) throw Error("Out of bounds getRange");
    return data_ + offset;
  }

  // `count` items of `unit` bytes; a count too large for the buffer is
  // refused before anything is multiplied or allocated.
  const unsigned char* counted_range(uint64_t offset, uint64_t count, uint64_t unit) const {
    if (count > size_ / unit) throw Error("Out of bounds getRange");
    return range(offset, count * unit);
  }

  // An object reached through two references is parsed and charged twice, so the budget follows
  // the expanded tree and not the file size.
  void charge(uint64_t cost) {
    if (cost > budget_) throw Error("Plist: object tree too large");
    budget_ -= cost;
  }

  // 2^size_exp bytes; only values that fit in 64 bits are accepted, so 1-, 2-
  // and 4-byte integers are unsigned and 8-byte ones two's complement.
  int64_t read_integer(uint64_t offset, unsigned size_exp) const {
    const uint64_t length = uint64_t{1} << size_exp;
    const unsigned char* p = range(offset, length);
    // Only integers longer than 8 bytes enter this loop: for 16 bytes, the first 8 must be zero.
    // Writing i + 8 keeps short lengths from wrapping below zero.
    for (uint64_t i = 0; i + 8 < length; ++i)
      if (p[i] != 0) throw Error("Plist: integer does not fit in 64 bits");
    const uint64_t low = length > 8 ? length - 8 : 0;
    return static_cast<int64_t>(read_be(p + low, length - low));
  }

  double read_real(uint64_t offset, unsigned size_exp) const {
    if (size_exp == 2) return std::bit_cast<float>(static_cast<uint32_t>(read_be(range(offset, 4), 4)));
    if (size_exp == 3) return std::bit_cast<double>(read_be(range(offset, 8), 8));
    throw Error("Plist: unsupported real size");
  }

  struct Counted {
    uint64_t count;
    uint64_t payload;  // offset of the first payload byte
  };

  // A low nibble of 0xF means the count follows as an integer object.
  Counted read_count(uint64_t offset, unsigned info) const {
    if (info != 0xF) return {info, offset + 1};
    const unsigned marker = *range(offset + 1, 1);
    if ((marker >> 4) != kKindInteger) throw Error("Plist: invalid object count");
    const int64_t count = read_integer(offset + 2, marker & 0xF);
    // An 8-byte count with its top bit set reads as negative, and the cast below would make it
    // enormous.
    if (count < 0) throw Error("Plist: invalid object count");
    return {static_cast<uint64_t>(count), offset + 2 + (uint64_t{1} << (marker & 0xF))};
  }

  uint64_t reference_at(const unsigned char* refs, uint64_t index) const {
    return read_be(refs + index * ref_size_, ref_size_);
  }

  // count is in 16-bit units, not bytes. Building each unit from two bytes works at odd addresses
  // and on either byte order.
  std::string read_utf16(const unsigned char* p, uint64_t count) const {
    std::u16string units(count, u'\0');
    for (uint64_t i = 0; i < count; ++i)
      units[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    return tvlx::text::utf16_to_utf8(units);
  }

  // Throws when ref is outside the table, which also covers a plist with no objects, since the
  // root is reference 0.
  boost::any parse(uint64_t ref, int depth) {
    if (ref >= offsets_.size()) throw Error("Plist: object reference out of range");
    charge(kObjectCost);
    const uint64_t offset = offsets_[ref];
    const unsigned marker = *range(offset, 1);
    const unsigned info = marker & 0xF;
    switch (marker >> 4) {
      case kKindSimple:
        if (marker == 0x08) return false;
        if (marker == 0x09) return true;
        if (marker == 0x00) throw Error("Plist: null byte encountered, unsure how to parse");
        if (marker == 0x0F) throw Error("Plist: fill byte encountered, unsure how to parse");
        throw Error("Plist: unknown header " + std::to_string(marker));
      case kKindInteger:
        return read_integer(offset + 1, info);
      case kKindReal:
        return read_real(offset + 1, info);
      case kKindDate: {
        Date date;
        date.setFromAppleEpoch(std::bit_cast<double>(read_be(range(offset + 1, 8), 8)));
        return date;
      }
      case kKindData:
      case kKindAscii: {
        const Counted c = read_count(offset, info);
        const auto* p = reinterpret_cast<const char*>(range(c.payload, c.count));
        // Charged before the copy, so an oversized payload is refused without allocating it.
        charge(c.count);
        if ((marker >> 4) == kKindData) return data_type(p, p + c.count);
        return std::string(p, c.count);
      }
      case kKindUtf16: {
        const Counted c = read_count(offset, info);
        const unsigned char* p = counted_range(c.payload, c.count, 2);
        charge(c.count * 2);
        return read_utf16(p, c.count);
      }
      case kKindArray:
      case kKindDict:
        return parse_container(ref, offset, marker, depth);
      default:
        throw Error("This type is not supported");
    }
  }

  boost::any parse_container(uint64_t ref, uint64_t offset, unsigned marker, int depth) {
    // The root has depth 0, so 512 nested containers pass and the next one throws.
    if (depth >= kMaxNesting) throw Error("Plist: nesting too deep");
    // The flag is set only while a container's own children are being parsed. Two siblings may
    // share an array, but a container that reaches itself is refused.
    if (in_progress_[ref]) throw Error("Plist: object reference cycle");
    const bool is_dict = (marker >> 4) == kKindDict;
    const Counted c = read_count(offset, marker & 0xF);
    // A dict stores all its key references first, then all its values. Three pairs with 1-byte
    // references take six bytes: keys at 0 to 2, values at 3 to 5.
    const unsigned char* refs = counted_range(c.payload, c.count, ref_size_ * (is_dict ? 2u : 1u));
    in_progress_[ref] = true;
    boost::any result;
    if (is_dict) {
      dictionary_type dict;
      for (uint64_t i = 0; i < c.count; ++i) {
        boost::any key = parse(reference_at(refs, i), depth + 1);
        auto* key_text = boost::any_cast<std::string>(&key);
        if (key_text == nullptr)
          throw Error("Error parsing dictionary.  Key can't be parsed as a string");
        // The value is parsed before the key is inserted. A repeated key overwrites the earlier
        // value, so the last one wins.
        dict[std::move(*key_text)] = parse(reference_at(refs, c.count + i), depth + 1);
      }
      result = std::move(dict);
    } else {
      array_type array;
      // The check on refs has already limited the count to what the buffer can hold.
      array.reserve(c.count);
      for (uint64_t i = 0; i < c.count; ++i) array.push_back(parse(reference_at(refs, i), depth + 1));
      result = std::move(array);
    }
    in_progress_[ref] = false;
    return result;
  }

  const unsigned char* data_;
  size_t size_;
  uint64_t budget_;
  unsigned ref_size_ = 1;
  std::vector<uint64_t> offsets_;
  // One flag per object, for the containers on the path from the root to the current object. An
  // exception leaves flags set, which ends this reader's use.
  std::vector<bool> in_progress_;
};

}  // namespace

boost::any read_binary(const char* data, size_t size) {
  return BinaryReader(reinterpret_cast<const unsigned char*>(data), size).read();
}

}  // namespace Plist::detail
