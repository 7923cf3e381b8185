/*
 * Converts between calendar fields and seconds since 1970, with integer arithmetic for UTC and a
 * platform helper for local time. Date text is split into fields that Date::set turns into days
 * and then seconds; xmlText goes the other way. Both directions count years from 1 March, which
 * puts the leap day last, so the two day formulas must stay exact inverses.
 */
#include <cinttypes>
#include <cstdio>

#include "common/plist/plist_date.h"

#include "common/plist/plist.h"
#include "platform/system/local_time.h"

namespace Plist {
namespace {

constexpr int64_t kAppleEpochOffset = 978307200;  // 2001-01-01 - 1970-01-01 in seconds
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, where / rounds toward zero: -1 / 86400 gives 0, but the second
// before 1970 belongs to day -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // Days since 1 March: for 1 January m + 9 is 10, and (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01 and 1970-01-01, which makes the latter day 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// UTC fields to seconds, carrying out-of-range fields over as mktime does.
int64_t utc_fields_to_seconds(int month, int day, int year, int hour, int minute, int second) {
  // Month 13 of 2023 gives 24288 months, hence year 2024 and month 1.
  const int64_t months = static_cast<int64_t>(year) * 12 + (static_cast<int64_t>(month) - 1);
  const int64_t y = floor_div(months, 12);
  const int64_t m = months - y * 12 + 1;
  const int64_t days = days_from_civil(y, m, 1) + (static_cast<int64_t>(day) - 1);
  return days * kSecondsPerDay + static_cast<int64_t>(hour) * 3600 +
         static_cast<int64_t>(minute) * 60 + second;
}

}  // namespace

void Date::set(int month, int day, int year, int hour, int minute, int second, bool utc) {
  int64_t seconds;
  if (utc) {
    // Exact calendar arithmetic: a round trip through local time would be
    // off by an hour next to a daylight-saving change.
    seconds = utc_fields_to_seconds(month, day, year, hour, minute, second);
  } else {
    const auto local = tvlx::platform::local_fields_to_seconds(
        year, month, day, hour, minute, second, tvlx::platform::daylight_saving_now());
    if (!local) throw Error("Plist::Date::set() date invalid");
    seconds = *local;
  }
  if (seconds < -1) throw Error("Plist::Date::set() date invalid");
  // Assigned last, so a rejected date leaves the old value.
  seconds_ = seconds;
}

void Date::setFromAppleEpoch(double seconds) {
  const double unix_seconds = seconds + static_cast<double>(kAppleEpochOffset);
  // Outside this range (or NaN) the value has no 64-bit count of seconds.
  if (!(unix_seconds > -9223372036854775808.0 && unix_seconds < 9223372036854775808.0))
    throw Error("Plist: date out of range");
  seconds_ = static_cast<int64_t>(unix_seconds);
}

void Date::setFromXmlText(const std::string& text) {
  int year, month, day, hour, minute, second;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    throw Error("Plist::Date::set() date invalid");
  set(month, day, year, hour, minute, second, true);
}

std::string Date::xmlText() const {
  const int64_t days = floor_div(seconds_, kSecondsPerDay);
  // For -1 the day is -1 and the remainder -1 becomes 86399, that is 23:59:59.
  int64_t in_day = seconds_ % kSecondsPerDay;  // days * 86400 may not fit
  if (in_day < 0) in_day += kSecondsPerDay;
  const Civil c = civil_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month,
                c.day, static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return text;
}

}  // namespace Plist
