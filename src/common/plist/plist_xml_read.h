// The XML reader behind Plist::readPlist.
#pragma once

#include <cstddef>

#include <boost/any.hpp>

namespace Plist::detail {

boost::any read_xml(const char* data, size_t size);

}  // namespace Plist::detail
