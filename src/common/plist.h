// Property lists: read from memory in the binary ("bplist00") or the XML
// form into a tree of boost::any values, and written as XML.
//
// Value types read: std::map<std::string, boost::any> (dict),
// std::vector<boost::any> (array), std::string (UTF-8), int64_t, double,
// bool, Plist::Date, std::vector<char> (data). The writer also takes short,
// int, long, long long and float.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace Plist {

using dictionary_type = std::map<std::string, boost::any>;
using array_type = std::vector<boost::any>;
using data_type = std::vector<char>;

// System identifier of the property-list DTD named in the written DOCTYPE.
inline constexpr const char* kDtdSystemId = "http://www.apple.com/DTDs/PropertyList-1.0.dtd";

// Deepest nesting of dicts and arrays the readers accept.
inline constexpr int kMaxNesting = 512;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// Throws Error for malformed input, std::range_error for a UTF-16 string with
// an unpaired surrogate. `out` is left untouched on failure.
void readPlist(const char* data, int64_t size, boost::any& out);
// As readPlist; a root that is not a dict throws boost::bad_any_cast.
void readPlistDictionary(const char* data, int64_t size, dictionary_type& out);

// Throws Error for a value of a type the format cannot carry.
void writePlistXML(std::ostream& stream, const boost::any& root);
// The same document as bytes, replacing the contents of `out`.
void writePlistToBuffer(std::vector<char>& out, const boost::any& root);

}  // namespace Plist
