/*
 * Turns the UTF-16 log files under a folder into LogLine records and searches them. read_log_lines
 * gathers the .log files, decodes them in path order, cuts the text at each CRLF and has parse
 * split off the prefix. The two search functions look only at the message text, so a needle that
 * occurs just in the level or function name is not found.
 */
#include "tests/support/log_lines.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/text/text.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace tvlx::test {
namespace {

std::u16string read_utf16(const fs::path& path) {
  std::u16string text = read_utf16le_file(path.string());
  if (!text.empty() && text[0] == u'\uFEFF') text.erase(0, 1);
  return text;
}

// "[time][TYPE:LEVEL][pid:tid][function:line] text"
LogLine parse(const std::string& raw) {
  // "[t][CORE:INFO][1:2][run:10] ready" gives level INFO, function run and text "ready". With
  // fewer than four closed fields, level and function stay empty and the text is whatever follows
  // the fields that were read.
  LogLine line;
  size_t pos = 0;
  std::vector<std::string> fields;
  for (int i = 0; i < 4 && pos < raw.size() && raw[pos] == '['; ++i) {
    const size_t end = raw.find(']', pos);
    if (end == std::string::npos) break;
    fields.push_back(raw.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  if (fields.size() == 4) {
    line.level = fields[1].substr(fields[1].find(':') + 1);
    // Cut at the last colon, so a qualified name keeps its own: "A::b:10" gives "A::b".
    line.function = fields[3].substr(0, fields[3].rfind(':'));
    if (pos < raw.size() && raw[pos] == ' ') ++pos;
  }
  line.text = raw.substr(pos);
  return line;
}

}  // namespace

std::vector<LogLine> read_log_lines(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") files.push_back(entry.path());
  }
  // Directory iteration has no defined order, so sorting makes line indexes repeatable.
  std::sort(files.begin(), files.end());
  std::vector<LogLine> lines;
  for (const auto& file : files) {
    const std::u16string text = read_utf16(file);
    size_t start = 0;
    // Text after the last CRLF is left out, so an unfinished line is not reported.
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
      lines.push_back(parse(text::utf16_to_utf8_lossy(text.substr(start, end - start))));
    }
  }
  return lines;
}

int find_log_line(const std::vector<LogLine>& lines, const std::string& needle, int from) {
  for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].text.find(needle) != std::string::npos) return i;
  }
  return -1;
}

int count_log_lines(const std::vector<LogLine>& lines, const std::string& needle) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) {
    return l.text.find(needle) != std::string::npos;
  }));
}

}  // namespace tvlx::test
