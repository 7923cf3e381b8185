/*
 * Collects report fields in a map and turns them into JSON text. Values are kept unescaped and
 * escaped only on output, while a nested record is turned into text as soon as it is added. The
 * time stamps of the reports are made here too.
 */
#include "common/crash/report_record.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tvlx::crash {

void ReportRecord::set(const std::string& key, const std::string& value) {
  fields_.emplace(key, Value{value, false});
}

// This is a snapshot: fields added to the nested record afterwards do not appear here.
void ReportRecord::set_record(const std::string& key, const ReportRecord& nested) {
  fields_.emplace(key, Value{nested.json(), true});
}

std::string ReportRecord::get(const std::string& key) const {
  const auto it = fields_.find(key);
  return it == fields_.end() ? std::string() : it->second.text;
}

std::string ReportRecord::json_fields() const {
  std::string out;
  for (const auto& [key, value] : fields_) {
    out += "\"" + json_escape(key) + "\" : ";
    out += value.nested ? value.text : "\"" + json_escape(value.text) + "\"";
    out += ",";
  }
  return out;
}

std::string ReportRecord::json() const {
  std::string fields = json_fields();
  // Drops the comma after the last field. An empty record must skip this, as pop_back on an empty
  // string is undefined.
  if (!fields.empty()) fields.pop_back();
  return "{" + fields + "}";
}

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // As unsigned values, UTF-8 bytes from 0x80 up are not negative, so they miss the control
  // character test and pass unchanged.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string utc_timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
  gmtime_r(&now, &t);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace tvlx::crash
