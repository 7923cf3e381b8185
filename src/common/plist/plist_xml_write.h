// Writing a property list as XML.
#pragma once

#include <ostream>
#include <vector>

#include "common/plist/plist.h"

namespace Plist {

// Throws Error for a value of a type the format cannot carry.
void writePlistXML(std::ostream& stream, const boost::any& root);
// The same document as bytes, replacing the contents of `out`.
void writePlistToBuffer(std::vector<char>& out, const boost::any& root);

}  // namespace Plist
