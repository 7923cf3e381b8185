// Names, methods and times as the archive records them.
#include "common/zip/zip_entry_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "common/zip/zip_records.h"

using namespace tvlx::zip;

namespace {

// Repeats whole pieces, so a character of several UTF-8 bytes is never split in the test data
// itself.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ZipEntryName, KeepsAtMost259CharactersWithForwardSlashes) {
  struct Case {
    std::string in, out;
  };
  // The limit counts code points. 300 copies of U+00E9, two bytes each, are cut to 259 copies or
  // 518 bytes, and the four-byte U+1F600 is cut to 1036 bytes. A byte that is not valid UTF-8
  // becomes U+FFFD.
  const Case cases[] = {
      {"logs\\app.log", "logs/app.log"},
      {"a\\b/c\\", "a/b/c/"},
      {repeat("a", 300), repeat("a", 259)},
      {repeat("a", 259), repeat("a", 259)},
      // Characters, not bytes or UTF-16 units, and never half a character.
      {repeat("\u00e9", 300), repeat("\u00e9", 259)},
      {repeat("\U0001F600", 300), repeat("\U0001F600", 259)},
      {"bad\xff.txt", "bad\uFFFD.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_name(c.in.c_str()), c.out) << c.in;
}

TEST(ZipEntryMethod, StoresOnlyCompressedFormats) {
  struct Case {
    const char* name;
    uint16_t method;
  };
  // The last extension decides and its case is ignored, so "a.zip.txt" is deflated. ".zip" counts
  // as an extension with nothing before it. In "dir.zip/file" the dot belongs to the folder, so
  // the file has no extension.
  const Case cases[] = {
      {"dump.ZIP", kMethodStore},      {"logs.tar.gz", kMethodStore}, {"a.TGZ", kMethodStore},
      {"a.Z", kMethodStore},           {"a.z", kMethodStore},         {"a.zoo", kMethodStore},
      {"a.arc", kMethodStore},         {"a.lzh", kMethodStore},       {"a.arj", kMethodStore},
      {".zip", kMethodStore},          {"dump.dmp", kMethodDeflate},  {"README", kMethodDeflate},
      {"a.zip.txt", kMethodDeflate},   {"a.zipx", kMethodDeflate},    {"trailing.", kMethodDeflate},
      {"dir.zip/file", kMethodDeflate},
  };
  for (const auto& c : cases) EXPECT_EQ(method_for_name(c.name), c.method) << c.name;
}

TEST(ZipEntryTime, DosFieldsHaveTwoSecondResolutionAndStayInRange) {
  struct Case {
    int64_t unix_time;
    uint16_t date, time;
  };
  // The date holds years since 1980 from bit 9, the month from bit 5 and the day below. The time
  // holds hours from bit 11, minutes from bit 5 and seconds halved, so 59 is stored as 29 and
  // reads back as 58.
  const Case cases[] = {
      // 2021-06-15 13:45:59 UTC becomes 13:45:58.
      {1623764759, (41 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 29},
      {1709208000, (44 << 9) | (2 << 5) | 29, 12 << 11},  // 2024-02-29 12:00:00
      {315532800, (1 << 5) | 1, 0},                       // 1980-01-01, the first
      {315532799, (1 << 5) | 1, 0},                       // before it: pinned
      {-86400, (1 << 5) | 1, 0},
      {4354819199, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2107-12-31 23:59:59
      {7258118400, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2200: pinned
  };
  for (const auto& c : cases) {
    const DosDateTime dos = dos_date_time(c.unix_time);
    EXPECT_EQ(dos.date, c.date) << c.unix_time;
    EXPECT_EQ(dos.time, c.time) << c.unix_time;
  }
  // The extra time is an unsigned 32-bit number: values below zero become 0 and larger ones stay
  // at the maximum.
  EXPECT_EQ(extra_time(-1), 0u);
  EXPECT_EQ(extra_time(0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(extra_time(0x100000000), 0xFFFFFFFFu);
}

}  // namespace
