/*
 * Cuts a line with std::getline; an empty line gives no fields.
 */
#include "common/text/text_fields.h"

#include <sstream>

namespace tvlx::platform {

std::vector<std::string> split_fields(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline stops after a final separator, so "a\t" gets its second field here.
  if (!line.empty() && line.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace tvlx::platform
