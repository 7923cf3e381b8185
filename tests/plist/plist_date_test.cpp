/*
 * Checks Plist::Date in both directions: calendar fields, XML text and a count from 2001 go in,
 * and a signed count of seconds since 1970 or XML text comes out. The tables state the expected
 * numbers outright, so an error shared by setter and formatter cannot cancel out. Setting from
 * fields stops at -1 second, while the constructor and setFromAppleEpoch take earlier times, so
 * these limits are tested apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"

namespace plist_test {
namespace {

// The first six fields stand in the order in which set() takes them, month and day before year.
struct UtcCase {
  int month, day, year, hour, minute, second;
  int64_t seconds;
  const char* text;
};

TEST(PlistDate, UtcFieldsAndXmlText) {
  // 2147483648 is one past the largest signed 32-bit value, so that case needs a 64-bit count.
  const UtcCase cases[] = {
      {1, 1, 1970, 0, 0, 0, 0, "1970-01-01T00:00:00Z"},
      {12, 31, 1969, 23, 59, 59, -1, "1969-12-31T23:59:59Z"},
      {1, 1, 2001, 0, 0, 0, 978307200, "2001-01-01T00:00:00Z"},
      {2, 29, 2000, 12, 0, 0, 951825600, "2000-02-29T12:00:00Z"},
      {3, 31, 2024, 2, 30, 0, 1711852200, "2024-03-31T02:30:00Z"},  // a DST change in Europe
      {1, 19, 2038, 3, 14, 8, 2147483648, "2038-01-19T03:14:08Z"},
      {12, 31, 9999, 23, 59, 59, 253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const UtcCase& c : cases) {
    SCOPED_TRACE(c.text);
    Plist::Date date;
    date.set(c.month, c.day, c.year, c.hour, c.minute, c.second, true);
    EXPECT_EQ(date.seconds(), c.seconds);
    EXPECT_EQ(date.xmlText(), c.text);
    Plist::Date parsed;
    parsed.setFromXmlText(c.text);
    EXPECT_EQ(parsed, date);
  }
}

TEST(PlistDate, OutOfRangeFieldsCarryOver) {
  Plist::Date date;
  date.set(13, 1, 2000, 0, 0, 0, true);
  EXPECT_EQ(date.xmlText(), "2001-01-01T00:00:00Z");
  // Day 0 of March is 29 February, hour 24 moves on to 1 March 00:00:00, and second -1 steps back
  // to 23:59:59 on the 29th.
  date.set(3, 0, 2024, 24, 0, -1, true);
  EXPECT_EQ(date.xmlText(), "2024-02-29T23:59:59Z");
  date.set(1, 1, 2020, 0, 0, 0, true);
  date.set(0, 1, 2020, 0, 0, 0, true);
  EXPECT_EQ(date.xmlText(), "2019-12-01T00:00:00Z");
}

// -1 is the earliest count set() accepts; one second less throws and leaves the old value, here 5,
// in place.
TEST(PlistDate, BeforeTheLastSecondOf1969IsInvalid) {
  Plist::Date date(5);
  EXPECT_THROW(date.set(12, 31, 1969, 23, 59, 58, true), Plist::Error);
  EXPECT_THROW(date.set(1, 1, 1900, 0, 0, 0, true), Plist::Error);
  EXPECT_EQ(date.seconds(), 5);
}

TEST(PlistDate, AppleEpoch) {
  const struct {
    double apple;
    int64_t seconds;
  } cases[] = {{0.0, 978307200}, {1.9, 978307201}, {-0.5, 978307199}, {-978307200.0, 0},
               {-1e10, -9021692800}, {7e8, 1678307200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apple);
    Plist::Date date;
    // The result is 978307200 plus the input, cut to whole seconds after the addition: -0.5 gives
    // 978307199.5 and then 978307199. Cutting first would give 978307200.
    date.setFromAppleEpoch(c.apple);
    EXPECT_EQ(date.seconds(), c.seconds);
  }
  for (const double bad : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    Plist::Date date;
    EXPECT_THROW(date.setFromAppleEpoch(bad), Plist::Error) << bad;
  }
}

TEST(PlistDate, XmlTextOfAnyCount) {
  EXPECT_EQ(Plist::Date(-9021692800).xmlText(), "1684-02-11T06:13:20Z");
  // The extremes of a 64-bit count, which a binary date can reach.
  EXPECT_EQ(Plist::Date(std::numeric_limits<int64_t>::max()).xmlText(),
            "292277026596-12-04T15:30:07Z");
  EXPECT_EQ(Plist::Date(std::numeric_limits<int64_t>::min()).xmlText(),
            "-292277022657-01-27T08:29:52Z");
}

TEST(PlistDate, InvalidXmlText) {
  for (const char* text : {"", "garbage", "2020-01-01", "2020-01-01T10:00"}) {
    Plist::Date date;
    EXPECT_THROW(date.setFromXmlText(text), Plist::Error) << text;
  }
}

// Local fields go through the C library's zone rules; a fixed zone without
// daylight saving gives a known offset.
TEST(PlistDate, LocalFields) {
  const char* previous = std::getenv("TZ");
  // setenv may overwrite the text getenv returned, so it is copied; afterwards previous only tells
  // whether TZ was set.
  const std::string saved = previous ? previous : "";
  setenv("TZ", "EST5", 1);
  tzset();
  Plist::Date date;
  date.set(1, 1, 2001, 0, 0, 0, false);
  if (previous) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  // EST5 is five hours behind UTC, so local midnight is 05:00 UTC.
  EXPECT_EQ(date.seconds(), 978307200 + 5 * 3600);
}

}  // namespace
}  // namespace plist_test
