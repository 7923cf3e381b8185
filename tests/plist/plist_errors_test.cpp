// Every failure the reader and writer report, with its exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bplist_builder.h"
#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "read_helper.h"

namespace plist_test {
namespace {

// from_end counts back from the end, 1 being the last byte. The 32-byte trailer ends a binary
// plist, so its fields keep the same from_end whatever comes before; 33 is the byte just before
// it, the last of the offset table.
std::string with_byte(std::string plist, size_t from_end, char value) {
  plist[plist.size() - from_end] = value;
  return plist;
}

// Overwrites size bytes in place, so the length and the other fields stay as they were. from_end
// must be at least size, or the replacement would run past the end and lengthen the plist.
std::string with_be(std::string plist, size_t from_end, uint64_t value, unsigned size) {
  std::string field;
  put_be(field, value, size);
  plist.replace(plist.size() - from_end, size, field);
  return plist;
}

// 0x10 marks a one-byte integer, here 1. The trailer cases each damage one field of this plist, so
// the expected error has a single cause.
const std::string kOneInteger = make_bplist({bytes({0x10, 1})});

// A single object whose marker is the plist's last byte: the low byte of the
// offset-table offset in the trailer, so the table is placed at `marker`.
std::string marker_at_last_byte(int marker) {
  // Magic and padding fill exactly marker bytes: for 0x13, 8 + 11 bytes and a table at 19. marker
  // must be at least 8 for the padding and at most 223 for the offset below to fit in one byte.
  std::string plist = "bplist00" + std::string(marker - 8, '\0');
  // The only table entry points at the last byte: marker bytes, the entry itself and 32 trailer
  // bytes make marker + 33, so the last index is marker + 32. For 0x13 it is 51 in a plist of 52
  // bytes.
  put_be(plist, marker + 1 + 32 - 1, 1);
  // The trailer holds six zero bytes, offset size 1, reference size 1, one object, root object 0
  // and the table offset. The low byte of that last field is then read as an object marker with
  // nothing after it.
  plist += std::string(6, '\0') + bytes({1, 1});
  put_be(plist, 1, 8);
  put_be(plist, 0, 8);
  put_be(plist, marker, 8);
  return plist;
}

// 0xA1 arrays: object i holds object i + 1, the last holds the first.
std::string array_cycle(int length) {
  std::vector<std::string> objects;
  // A length of 1 gives (0 + 1) % 1 = 0, an array that holds itself; 3 gives 0, 1, 2 and back to
  // 0. References are one byte, so length may not exceed 256.
  for (int i = 0; i < length; ++i) objects.push_back(bytes({0xA1, (i + 1) % length}));
  return make_bplist(objects);
}

// Three levels of 255-element arrays all naming the next level: a few hundred
// bytes that would expand to 255^3 values.
std::string shared_reference_bomb() {
  std::vector<std::string> objects;
  for (int level = 0; level < 3; ++level) {
    // 0xAF takes its count from the integer that follows, 0x10 0xFF for 255, so each array is 3 +
    // 255 bytes.
    std::string array = bytes({0xAF, 0x10, 0xFF});
    array += std::string(255, static_cast<char>(level + 1));
    objects.push_back(array);
  }
  objects.push_back(bytes({0x10, 1}));
  // The four objects take 776 bytes, so the later offsets do not fit in one byte. No array leads
  // back to itself, so a check for cycles alone would let all 16581375 values through.
  return make_bplist(objects, {.offset_size = 2});
}

// The innermost array is empty, so depth counts arrays alone.
std::string xml_nested_arrays(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) body += "<array>";
  for (int i = 0; i < depth; ++i) body += "</array>";
  return xml_plist(body);
}

// input is a std::string because binary plists contain zero bytes; a C string would end at the
// first.
struct ErrorCase {
  const char* name;
  std::string input;
  std::string message;
};

TEST(PlistErrors, ReadFailuresCarryTheirTexts) {
  // In 0x5F 0x51 a string marker stands where the count belongs, and 0x5F 0x13 with eight 0xFF
  // bytes gives a count of -1; both are refused. The 16-byte integer has 1 in its upper half,
  // which makes 2^64. The text bplist0 is one character short of the binary magic, so it reaches
  // the XML parser. In the messages with "abut", the key a runs straight into the word but, and
  // the match is exact.
  const ErrorCase cases[] = {
      {"empty data", "", "Plist: Empty plist data"},
      // Binary objects.
      {"null marker", make_bplist({bytes({0x00})}),
       "Plist: null byte encountered, unsure how to parse"},
      {"fill marker", make_bplist({bytes({0x0F})}),
       "Plist: fill byte encountered, unsure how to parse"},
      {"unknown simple marker", make_bplist({bytes({0x0C})}), "Plist: unknown header 12"},
      {"marker 0x7n", make_bplist({bytes({0x70})}), "This type is not supported"},
      {"UID marker", make_bplist({bytes({0x80, 1})}), "This type is not supported"},
      {"marker 0x9n", make_bplist({bytes({0x90})}), "This type is not supported"},
      {"marker 0xBn", make_bplist({bytes({0xB0})}), "This type is not supported"},
      {"set marker", make_bplist({bytes({0xC0})}), "This type is not supported"},
      {"marker 0xEn", make_bplist({bytes({0xE0})}), "This type is not supported"},
      {"marker 0xFn", make_bplist({bytes({0xF0})}), "This type is not supported"},
      {"integer key", make_bplist({bytes({0xD1, 1, 1}), bytes({0x10, 1})}),
       "Error parsing dictionary.  Key can't be parsed as a string"},
      {"data key", make_bplist({bytes({0xD1, 1, 1}), bytes({0x41, 'k'})}),
       "Error parsing dictionary.  Key can't be parsed as a string"},
      // Ranges outside the data.
      {"magic alone", "bplist00", "Out of bounds getRange"},
      {"shorter than a trailer", "bplist00" + std::string(20, '\0'), "Out of bounds getRange"},
      {"offset table past the end", with_be(kOneInteger, kTrailerTableOffset, 1u << 20, 8),
       "Out of bounds getRange"},
      {"offset table offset overflows", with_be(kOneInteger, kTrailerTableOffset, ~0ull, 8),
       "Out of bounds getRange"},
      {"object count past the table", with_be(kOneInteger, kTrailerObjectCount, 0xFFFFFFFF, 4),
       "Out of bounds getRange"},
      {"object offset past the end", with_byte(kOneInteger, 33, '\x7F'), "Out of bounds getRange"},
      {"integer past the end", marker_at_last_byte(0x13), "Out of bounds getRange"},
      {"real past the end", marker_at_last_byte(0x23), "Out of bounds getRange"},
      {"date past the end", marker_at_last_byte(0x33), "Out of bounds getRange"},
      {"count integer past the end", marker_at_last_byte(0x4F), "Out of bounds getRange"},
      {"data past the end", make_bplist({bytes({0x4F, 0x10, 0x40})}), "Out of bounds getRange"},
      {"string past the end", make_bplist({bytes({0x5F, 0x10, 0x40}) + "abc"}),
       "Out of bounds getRange"},
      {"UTF-16 past the end", make_bplist({bytes({0x6F, 0x10, 0x20, 0, 'a'})}),
       "Out of bounds getRange"},
      {"references past the end", make_bplist({bytes({0xAF, 0x10, 0x40, 0})}),
       "Out of bounds getRange"},
      {"huge count", make_bplist({bytes({0xAF, 0x13, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
       "Out of bounds getRange"},
      {"huge dict count", make_bplist({bytes({0xDF, 0x13, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
       "Out of bounds getRange"},
      // Trailer and references checked beyond the plain ranges.
      {"offset size 0", with_byte(kOneInteger, kTrailerOffsetSize, 0), "Plist: invalid trailer sizes"},
      {"offset size 9", with_byte(kOneInteger, kTrailerOffsetSize, 9), "Plist: invalid trailer sizes"},
      {"reference size 0", with_byte(kOneInteger, kTrailerRefSize, 0), "Plist: invalid trailer sizes"},
      {"reference size 9", with_byte(kOneInteger, kTrailerRefSize, 9), "Plist: invalid trailer sizes"},
      {"no objects", with_be(kOneInteger, kTrailerObjectCount, 0, 4),
       "Plist: object reference out of range"},
      {"reference past the object count", make_bplist({bytes({0xA1, 1})}),
       "Plist: object reference out of range"},
      {"array holding itself", array_cycle(1), "Plist: object reference cycle"},
      {"cycle through three arrays", array_cycle(3), "Plist: object reference cycle"},
      {"shared references expanding without bound", shared_reference_bomb(),
       "Plist: object tree too large"},
      {"XML nesting too deep", xml_nested_arrays(Plist::kMaxNesting + 1), "Plist: nesting too deep"},
      {"count not an integer", make_bplist({bytes({0x5F, 0x51, 'a'})}), "Plist: invalid object count"},
      {"negative count",
       make_bplist({bytes({0x5F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
       "Plist: invalid object count"},
      {"16-byte integer beyond 64 bits",
       make_bplist({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}),
       "Plist: integer does not fit in 64 bits"},
      {"2-byte real", make_bplist({bytes({0x21, 0x3C, 0x00})}), "Plist: unsupported real size"},
      {"date NaN", make_bplist({bytes({0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0})}),
       "Plist: date out of range"},
      {"date beyond 64-bit seconds", make_bplist({bytes({0x33, 0x7F, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
       "Plist: date out of range"},
      // XML.
      {"malformed XML", xml_plist("<string>a</strin>"),
       "Plist: XML parsed with error Start-end tags mismatch"},
      {"no XML at all", "bplist0", "Plist: XML parsed with error No document element found"},
      {"no plist element", "<dict/>", "Plist: XML unknown node type "},
      {"empty plist element", xml_plist(""), "Plist: XML unknown node type "},
      {"unknown element", xml_plist("<uid>1</uid>"), "Plist: XML unknown node type uid"},
      {"text where a value belongs", xml_plist("<array>text</array>"), "Plist: XML unknown node type "},
      {"dict entry without a key", xml_plist("<dict><string>a</string></dict>"),
       "Plist: XML dictionary key expected but not found"},
      {"key without a value", xml_plist("<dict><key>a</key></dict>"),
       "Plist: XML dictionary value expected for key abut not found"},
      {"two keys in a row", xml_plist("<dict><key>a</key><key>b</key><true/></dict>"),
       "Plist: XML dictionary value expected for key abut found another key node"},
      {"date before 1970", xml_plist("<date>1969-12-31T23:59:58Z</date>"),
       "Plist::Date::set() date invalid"},
      {"date text incomplete", xml_plist("<date>2020-01-01</date>"), "Plist::Date::set() date invalid"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed read must not write to out; the preset string shows whether it did.
    boost::any out = std::string("untouched");
    try {
      Plist::readPlist(c.input.data(), static_cast<int64_t>(c.input.size()), out);
      ADD_FAILURE() << "no error";
    } catch (const Plist::Error& e) {
      // what() returns a char pointer, but the std::string on the other side makes this compare
      // text, not addresses.
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(boost::any_cast<std::string>(out), "untouched");
  }
}

// With a null pointer the size has to be tested before the data is touched, and a negative size
// counts as empty.
TEST(PlistErrors, NoDataAtAll) {
  boost::any out;
  for (const int64_t size : {0, -1}) {
    try {
      Plist::readPlist(nullptr, size, out);
      ADD_FAILURE() << "no error";
    } catch (const Plist::Error& e) {
      EXPECT_STREQ(e.what(), "Plist: Empty plist data");
    }
  }
}

// A root of the wrong type surfaces as boost::bad_any_cast, not Plist::Error, so a caller that
// catches only Plist::Error would miss it. The dictionary passed in keeps its old entry.
TEST(PlistErrors, DictionaryReaderNeedsADictRoot) {
  const std::string array = xml_plist("<array/>");
  Plist::dictionary_type out{{"kept", true}};
  EXPECT_THROW(Plist::readPlistDictionary(array.data(), static_cast<int64_t>(array.size()), out),
               boost::bad_any_cast);
  EXPECT_EQ(out.count("kept"), 1u);
}

struct WriteErrorCase {
  const char* name;
  boost::any value;
  const char* message;
};

// Types are matched without conversion: 5u is refused though its value would fit an integer. The
// check reaches nested items; in the array, the int 1 is accepted and 2ull is the one named. An
// empty boost::any reports its type as void.
TEST(PlistErrors, WriterRefusesTypesItCannotCarry) {
  const WriteErrorCase cases[] = {
      {"unsigned", 5u, "Plist Error: Can't serialize type unsigned int"},
      {"C string", "text", "Plist Error: Can't serialize type char const*"},
      {"inside a dict", Plist::dictionary_type{{"k", 'c'}}, "Plist Error: Can't serialize type char"},
      {"inside an array", Plist::array_type{1, 2ull}, "Plist Error: Can't serialize type unsigned long long"},
      {"empty value", boost::any(), "Plist Error: Can't serialize type void"},
  };
  for (const WriteErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out;
    try {
      Plist::writePlistToBuffer(out, c.value);
      ADD_FAILURE() << "no error";
    } catch (const Plist::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace plist_test
