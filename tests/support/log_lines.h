// Reads back the lines a module logged: every log file (UTF-16, "_0"/"_1")
// under a folder, in file order.
#pragma once

#include <string>
#include <vector>

namespace tvlx::test {

struct LogLine {
  std::string function;
  std::string level;  // "INFO", "ERROR", ...
  std::string text;   // the message after the prefix
};

std::vector<LogLine> read_log_lines(const std::string& folder);

// Index of the first line at or after `from` whose text contains `needle`,
// or -1.
int find_log_line(const std::vector<LogLine>& lines, const std::string& needle, int from = 0);
int count_log_lines(const std::vector<LogLine>& lines, const std::string& needle);

}  // namespace tvlx::test
