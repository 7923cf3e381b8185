/*
 * Turns a value tree into JSON text for comparison. to_json starts an empty string and put appends
 * to it, calling itself for dict items and array elements, with put_string quoting keys and
 * strings. A type outside the tagged set ends the whole conversion with an exception, so no
 * partial text is returned.
 */
#include "plist_json.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"

namespace plist_test {
namespace {

void put_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    // char may be signed, and then a UTF-8 byte such as 0xC3 would be negative, pass the test for
    // control characters and be escaped; as unsigned it is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

void put(std::string& out, const boost::any& value) {
  char number[64];
  // The pointer form of any_cast gives null for any other type, and the match is exact: an int is
  // not an int64_t and ends in the throw below.
  if (const auto* dict = boost::any_cast<Plist::dictionary_type>(&value)) {
    out += "{\"dict\":{";
    bool first = true;
    for (const auto& [key, item] : *dict) {
      if (!first) out += ',';
      first = false;
      put_string(out, key);
      out += ':';
      put(out, item);
    }
    out += "}}";
  } else if (const auto* array = boost::any_cast<Plist::array_type>(&value)) {
    out += "{\"array\":[";
    for (size_t i = 0; i < array->size(); ++i) {
      if (i != 0) out += ',';
      put(out, (*array)[i]);
    }
    out += "]}";
  } else if (const auto* text = boost::any_cast<std::string>(&value)) {
    out += "{\"string\":";
    put_string(out, *text);
    out += '}';
  } else if (const auto* integer = boost::any_cast<int64_t>(&value)) {
    std::snprintf(number, sizeof number, "{\"integer\":%" PRId64 "}", *integer);
    out += number;
  } else if (const auto* real = boost::any_cast<double>(&value)) {
    // to_chars: the same text as "%.17g" in any locale.
    const auto end = std::to_chars(number, number + sizeof number, *real,
                                   std::chars_format::general, 17).ptr;
    // to_chars writes no terminating zero, so end bounds the text. The quotes are needed because
    // inf and nan are not JSON numbers.
    out += "{\"real\":\"" + std::string(number, end) + "\"}";
  } else if (const auto* flag = boost::any_cast<bool>(&value)) {
    out += *flag ? "{\"bool\":true}" : "{\"bool\":false}";
  } else if (const auto* date = boost::any_cast<Plist::Date>(&value)) {
    std::snprintf(number, sizeof number, "{\"date\":%" PRId64 "}", date->seconds());
    out += number;
  } else if (const auto* data = boost::any_cast<Plist::data_type>(&value)) {
    out += "{\"data\":\"";
    for (const char c : *data) {
      // Without the cast, a negative char such as 0xFF would print as ffffffff.
      std::snprintf(number, sizeof number, "%02x", static_cast<unsigned char>(c));
      out += number;
    }
    out += "\"}";
  } else {
    throw std::logic_error(std::string("no JSON form for ") + value.type().name());
  }
}

}  // namespace

std::string to_json(const boost::any& value) {
  std::string out;
  put(out, value);
  return out;
}

}  // namespace plist_test
