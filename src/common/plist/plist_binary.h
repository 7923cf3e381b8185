// The binary ("bplist00") reader behind Plist::readPlist.
#pragma once

#include <cstddef>

#include <boost/any.hpp>

namespace Plist::detail {

// `size` covers the whole buffer, the "bplist00" magic included.
boost::any read_binary(const char* data, size_t size);

}  // namespace Plist::detail
