// Splitting the lines of the host's text answers into their fields.
#pragma once

#include <string>
#include <vector>

namespace tvlx::platform {

// Every field, empty ones included ("a\t\tb" gives three).
std::vector<std::string> split_fields(const std::string& line, char separator);

}  // namespace tvlx::platform
