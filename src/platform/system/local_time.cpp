#include "platform/system/local_time.h"

#include <climits>
#include <ctime>

namespace tvlx::platform {

bool daylight_saving_now() {
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return false;
  return tm.tm_isdst > 0;
}

std::optional<int64_t> local_fields_to_seconds(int year, int month, int day, int hour, int minute,
                                               int second, bool daylight_saving) {
  if (year < INT_MIN + 1900 || month < INT_MIN + 1) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = daylight_saving ? 1 : 0;
  // mktime answers -1 both for an error and for 1969-12-31 23:59:59 UTC; the
  // day of the year it fills in on success tells the two apart.
  tm.tm_yday = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_yday == -1) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace tvlx::platform
