// Dates of property lists.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Plist {

// Whole seconds since 1970-01-01 00:00:00 UTC.
class Date {
 public:
  Date() = default;
  explicit Date(int64_t seconds) : seconds_(seconds) {}

  // Month 1-12, full year. With utc the fields are UTC, else local time with
  // the daylight-saving flag of the present moment. Throws Error for a date
  // before 1969-12-31T23:59:59Z.
  void set(int month, int day, int year, int hour, int minute, int second, bool utc);
  // Seconds since 2001-01-01 00:00:00 UTC, truncated to whole seconds.
  void setFromAppleEpoch(double seconds);
  // "YYYY-MM-DDTHH:MM:SSZ".
  void setFromXmlText(const std::string& text);
  std::string xmlText() const;

  int64_t seconds() const { return seconds_; }
  void setSeconds(int64_t seconds) { seconds_ = seconds; }

  friend bool operator==(const Date&, const Date&) = default;

 private:
  int64_t seconds_ = 0;
};

}  // namespace Plist
