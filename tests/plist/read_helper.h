/*
 * Lets the tests read a plist held in a string, as a value tree or as canonical JSON.
 */
#pragma once

#include <string>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "plist_json.h"

namespace plist_test {

inline boost::any read_plist(const std::string& bytes) {
  boost::any value;
  Plist::readPlist(bytes.data(), static_cast<int64_t>(bytes.size()), value);
  return value;
}

inline std::string read_json(const std::string& bytes) { return to_json(read_plist(bytes)); }

// body is inserted as it is, so a caller must escape text itself.
inline std::string xml_plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

}  // namespace plist_test
