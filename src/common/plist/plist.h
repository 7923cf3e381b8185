// Property lists: the value types of the tree that the readers
// (plist_read.h) build from the binary ("bplist00") or the XML form and the
// writer (plist_xml_write.h) writes as XML.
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

#include "common/plist/plist_date.h"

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

}  // namespace Plist
