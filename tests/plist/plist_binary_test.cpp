/*
 * Feeds hand-built binary plists to the reader and checks the values or errors that come back.
 * make_bplist joins the encoded objects with an offset table and a trailer, and read_json gives
 * the value read as JSON text that names each type. The nesting and surrogate tests call
 * read_plist directly, because they need the value itself or the exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bplist_builder.h"
#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "read_helper.h"

namespace plist_test {
namespace {

struct ValueCase {
  const char* name;
  std::vector<std::string> objects;
  const char* json;
};

TEST(PlistBinary, ReadsEachKindOfObject) {
  // Apart from the booleans, the high half of an object's first byte is its kind and the low half
  // a size or count: 0x11 is an integer of 2^1 bytes, 0x52 a string of two characters. A low half
  // of 0xF moves the count to an integer that follows, so 0x5F 0x10 0x11 announces 17 characters.
  // Dates are doubles counting seconds from 978307200: 1.9 gives 978307201, and -2^30 gives
  // -95434624. A dict lists its key references before its values, so 0xD2 1 1 2 3 maps k to object
  // 2, then to object 3.
  const ValueCase cases[] = {
      {"1-byte integer is unsigned", {bytes({0x10, 0xFF})}, R"({"integer":255})"},
      {"2-byte integer", {bytes({0x11, 0x01, 0x00})}, R"({"integer":256})"},
      {"4-byte integer is unsigned", {bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF})},
       R"({"integer":4294967295})"},
      {"8-byte integer is two's complement",
       {bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}, R"({"integer":-1})"},
      {"16-byte integer with zero high half",
       {bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
       R"({"integer":9223372036854775807})"},
      {"4-byte real", {bytes({0x22, 0x3F, 0xC0, 0x00, 0x00})}, R"({"real":"1.5"})"},
      {"8-byte real", {bytes({0x23, 0xBF, 0xD0, 0, 0, 0, 0, 0, 0})}, R"({"real":"-0.25"})"},
      {"date at the Apple epoch", {bytes({0x33, 0, 0, 0, 0, 0, 0, 0, 0})},
       R"({"date":978307200})"},
      {"date truncated to whole seconds", {bytes({0x33, 0x3F, 0xFE, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66})},
       R"({"date":978307201})"},
      {"date before 1970", {bytes({0x33, 0xC1, 0xD0, 0, 0, 0, 0, 0, 0})},
       R"({"date":-95434624})"},
      {"false", {bytes({0x08})}, R"({"bool":false})"},
      {"true", {bytes({0x09})}, R"({"bool":true})"},
      {"data", {bytes({0x43, 0x00, 0x80, 0xFF})}, R"({"data":"0080ff"})"},
      {"ASCII string", {bytes({0x52}) + "hi"}, R"({"string":"hi"})"},
      {"count in a following integer", {bytes({0x5F, 0x10, 0x11}) + "abcdefghijklmnopq"},
       R"({"string":"abcdefghijklmnopq"})"},
      {"UTF-16 string with a surrogate pair", {bytes({0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00})},
       R"({"string":"é😀"})"},
      {"empty array", {bytes({0xA0})}, R"({"array":[]})"},
      {"empty dict", {bytes({0xD0})}, R"({"dict":{}})"},
      {"array in order", {bytes({0xA2, 1, 2}), bytes({0x10, 2}), bytes({0x10, 1})},
       R"({"array":[{"integer":2},{"integer":1}]})"},
      {"a repeated key keeps the last value",
       {bytes({0xD2, 1, 1, 2, 3}), bytes({0x51, 'k'}), bytes({0x10, 1}), bytes({0x10, 2})},
       R"({"dict":{"k":{"integer":2}}})"},
      {"shared objects are read at each use",
       {bytes({0xA2, 1, 1}), bytes({0xA1, 2}), bytes({0x51, 's'})},
       R"({"array":[{"array":[{"string":"s"}]},{"array":[{"string":"s"}]}]})"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_json(make_bplist(c.objects)), c.json);
  }
}

TEST(PlistBinary, RootIsObjectZeroWhateverTheTrailerSays) {
  // The trailer names object 1, the integer 5, yet the reader must return object 0.
  const std::string plist = make_bplist({bytes({0x10, 7}), bytes({0x10, 5})}, {.top_object = 1});
  EXPECT_EQ(read_json(plist), R"({"integer":7})");
}

TEST(PlistBinary, WideOffsetsAndReferences) {
  Layout layout{.offset_size = 8, .ref_size = 3};
  std::string plist = make_bplist(
      {bytes({0xD1, 0, 0, 1, 0, 0, 2}), bytes({0x51, 'k'}), bytes({0x09})}, layout);
  EXPECT_EQ(read_json(plist), R"({"dict":{"k":{"bool":true}}})");
  // Only the low four bytes of an offset count.
  const size_t table = plist.size() - 32 - 3 * 8;
  // Three 8-byte offsets stand just before the 32-byte trailer, so table + 8 is the highest byte
  // of the offset of object 1, the key.
  plist[table + 8] = '\x7F';
  EXPECT_EQ(read_json(plist), R"({"dict":{"k":{"bool":true}}})");
}

// `arrays` arrays nested in each other around an integer.
std::string nested_arrays(int arrays) {
  std::vector<std::string> objects;
  // Each array holds one two-byte, big-endian reference to the next object; for i = 299 that is
  // 0x01 0x2C.
  for (int i = 0; i < arrays; ++i) objects.push_back(bytes({0xA1, (i + 1) >> 8, (i + 1) & 0xFF}));
  objects.push_back(bytes({0x10, 1}));
  // Two-byte offsets limit the depth: the integer starts at 8 + 3 * arrays, which must stay below
  // 65536.
  return make_bplist(objects, {.offset_size = 2, .ref_size = 2});
}

TEST(PlistBinary, NestingUpToTheLimitIsRead) {
  const boost::any value = read_plist(nested_arrays(Plist::kMaxNesting));
  const boost::any* inner = &value;
  int depth = 0;
  // The pointer form of any_cast gives null for another type, so the loop ends at the integer.
  while (const auto* array = boost::any_cast<Plist::array_type>(inner)) {
    ASSERT_EQ(array->size(), 1u);
    inner = &array->front();
    ++depth;
  }
  EXPECT_EQ(depth, Plist::kMaxNesting);
  // The integer does not count as a level: exactly kMaxNesting arrays are read, and one more is an
  // error.
  EXPECT_THROW(read_plist(nested_arrays(Plist::kMaxNesting + 1)), Plist::Error);
}

TEST(PlistBinary, UnpairedSurrogateIsAConversionError) {
  // The units are a high surrogate alone, a low one alone, and a high one followed by the letter
  // A.
  for (const auto& units : {bytes({0x61, 0xD8, 0x3D}), bytes({0x61, 0xDE, 0x00}),
                            bytes({0x62, 0xD8, 0x3D, 0x00, 0x41})}) {
    EXPECT_THROW(read_plist(make_bplist({units})), std::range_error);
  }
}

}  // namespace
}  // namespace plist_test
