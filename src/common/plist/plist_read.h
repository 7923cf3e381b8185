// Reading a property list from memory, binary or XML by its first bytes.
#pragma once

#include <cstdint>

#include "common/plist/plist.h"

namespace Plist {

// Throws Error for malformed input, std::range_error for a UTF-16 string with
// an unpaired surrogate. `out` is left untouched on failure.
void readPlist(const char* data, int64_t size, boost::any& out);
// As readPlist; a root that is not a dict throws boost::bad_any_cast.
void readPlistDictionary(const char* data, int64_t size, dictionary_type& out);

}  // namespace Plist
