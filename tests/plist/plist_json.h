// Canonical JSON of a value tree as the reader produces it, one type tag per
// value: {"dict":{...}}, {"array":[...]}, {"string":"..."}, {"integer":N},
// {"real":"%.17g"}, {"bool":B}, {"date":seconds}, {"data":"hex"}.
// Shared by the tests and plist_tool, whose output Python compares.
#pragma once

#include <string>

#include <boost/any.hpp>

namespace plist_test {

std::string to_json(const boost::any& value);

}  // namespace plist_test
