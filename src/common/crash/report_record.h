// A report record: key to text, each key once (a second insertion keeps the
// first value), written as JSON in the map's own order. A nested record is
// stored as its JSON text and written raw; every other value is a JSON
// string, whatever it begins with.
#pragma once

#include <string>
#include <unordered_map>

namespace tvlx::crash {

class ReportRecord {
 public:
  void set(const std::string& key, const std::string& value);
  void set_record(const std::string& key, const ReportRecord& nested);
  bool empty() const { return fields_.empty(); }
  // The value of a key (a nested record's JSON text); empty when absent.
  std::string get(const std::string& key) const;

  // {"key" : "value","nested" : {...}}
  std::string json() const;
  // The fields alone, each followed by a comma: what a caller splices into
  // an object of its own before further fields.
  std::string json_fields() const;

 private:
  struct Value {
    std::string text;
    bool nested = false;
  };
  std::unordered_map<std::string, Value> fields_;
};

// A JSON string's inside: backslash, quote and control characters escaped.
std::string json_escape(const std::string& text);

// "%04d-%02d-%02dT%02d:%02d:%02dZ" of the current UTC time.
std::string utc_timestamp();

}  // namespace tvlx::crash
