/*
 * Checks conversion between UTF-8, UTF-16 and wide strings, and reading of fixed-size UTF-16
 * fields. The strict functions throw std::range_error on malformed input, where the lossy ones put
 * U+FFFD in its place.
 */
#include "common/text/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tvlx::text;

TEST(Text, RoundTripsEveryPlane) {
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8; the last one is a surrogate pair in
  // UTF-16.
  const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
  const std::u16string utf16 = u"a\u00E9\u4E2D\U0001F600";
  EXPECT_EQ(utf8_to_utf16(utf8), utf16);
  EXPECT_EQ(utf16_to_utf8(utf16), utf8);
  EXPECT_EQ(utf8_to_wide(utf8), L"a\u00E9\u4E2D\U0001F600");
  EXPECT_EQ(wide_to_utf8(L"a\u00E9\u4E2D\U0001F600"), utf8);
  EXPECT_EQ(wide_to_utf16(utf16_to_wide(utf16)), utf16);
}

TEST(Text, StrictRefusesWhatLossyReplaces) {
  struct Case {
    const char* name;
    std::string utf8;
  };
  // Decoded carelessly, C0 AF would give a slash, ED A0 80 the surrogate U+D800 and F4 90 80 80
  // the value U+110000.
  const Case bad_utf8[] = {
      {"lone continuation", "\x80"},
      {"truncated", "\xE4\xB8"},
      {"overlong slash", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : bad_utf8) {
    EXPECT_THROW(utf8_to_utf16(c.utf8), std::range_error) << c.name;
    EXPECT_NE(utf8_to_utf16_lossy(c.utf8).find(u'\uFFFD'), std::u16string::npos) << c.name;
  }
  const std::u16string lone_high = {u'x', char16_t(0xD800)};
  const std::u16string lone_low = {char16_t(0xDC00), u'x'};
  EXPECT_THROW(utf16_to_utf8(lone_high), std::range_error);
  EXPECT_THROW(utf16_to_utf8(lone_low), std::range_error);
  // EF BF BD is U+FFFD in UTF-8; the valid x before it is kept.
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "x\xEF\xBF\xBD");
}

TEST(Text, FieldStopsAtNulOrEnd) {
  const char16_t field[4] = {u'a', u'b', u'\0', u'c'};
  EXPECT_EQ(utf16_from_field(field, 4), u"ab");
  // With no NUL in the field, only the length ends the read.
  const char16_t full[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(utf16_from_field(full, 3), u"xyz");
}
