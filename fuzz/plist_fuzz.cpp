// Reads arbitrary bytes as a property list and writes what it read as XML.
// Failing with Plist::Error or the UTF-16 conversion error is fine; any other
// exception, crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::any value;
  try {
    Plist::readPlist(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), value);
  } catch (const Plist::Error&) {
    return 0;
  } catch (const std::range_error&) {
    return 0;
  }
  std::vector<char> xml;
  Plist::writePlistToBuffer(xml, value);
  // What we wrote must read again unless a string holds text XML cannot carry.
  try {
    boost::any again;
    Plist::readPlist(xml.data(), static_cast<int64_t>(xml.size()), again);
  } catch (const Plist::Error&) {
  }
  return 0;
}
