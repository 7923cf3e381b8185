// XML property lists, parsed with pugixml.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pugixml.hpp>

#include "common/text/base64.h"
#include "common/plist/plist.h"
#include "common/plist/plist_xml_read.h"

namespace Plist::detail {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_blank_text(const pugi::xml_node& node) {
  if (node.type() != pugi::node_pcdata) return false;
  for (const char* p = node.value(); *p != '\0'; ++p)
    if (!is_space(*p)) return false;
  return true;
}

// Like strtod but independent of the process locale (the agent runs with the
// user's, where the decimal point may be a comma): leading white space and a
// sign, then as much of a decimal or inf/nan number as matches; none gives 0.
double parse_real(const char* text) {
  while (is_space(*text)) ++text;
  const char* begin = text;
  if (*begin == '+' && begin[1] != '-' && begin[1] != '+') ++begin;
  const char* end = text + std::strlen(text);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small gives zero, as with strtod.
    const std::string matched(begin, ptr);
    const auto e = matched.find_first_of("eE");
    const bool tiny = e != std::string::npos && e + 1 < matched.size() && matched[e + 1] == '-';
    const double magnitude = tiny ? 0.0 : HUGE_VAL;
    return matched[0] == '-' ? -magnitude : magnitude;
  }
  return ec == std::errc() ? value : 0.0;
}

boost::any parse_node(const pugi::xml_node& node, int depth);

boost::any parse_dict(const pugi::xml_node& node, int depth) {
  dictionary_type dict;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (is_blank_text(child)) continue;
    if (std::strcmp(child.name(), "key") != 0)
      throw Error("Plist: XML dictionary key expected but not found");
    const std::string key = child.child_value();
    const pugi::xml_node value = child.next_sibling();
    if (!value) throw Error("Plist: XML dictionary value expected for key " + key + "but not found");
    if (std::strcmp(value.name(), "key") == 0)
      throw Error("Plist: XML dictionary value expected for key " + key +
                  "but found another key node");
    dict[key] = parse_node(value, depth + 1);
    child = value;
  }
  return dict;
}

boost::any parse_array(const pugi::xml_node& node, int depth) {
  array_type array;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (is_blank_text(child)) continue;
    array.push_back(parse_node(child, depth + 1));
  }
  return array;
}

boost::any parse_node(const pugi::xml_node& node, int depth) {
  const std::string name = node.name();
  if (name == "dict" || name == "array") {
    if (depth >= kMaxNesting) throw Error("Plist: nesting too deep");
    return name == "dict" ? parse_dict(node, depth) : parse_array(node, depth);
  }
  if (name == "string") return std::string(node.child_value());
  if (name == "integer") return static_cast<int64_t>(std::strtoll(node.child_value(), nullptr, 10));
  if (name == "real") return parse_real(node.child_value());
  if (name == "true") return true;
  if (name == "false") return false;
  if (name == "date") {
    Date date;
    date.setFromXmlText(node.child_value());
    return date;
  }
  if (name == "data") return data_type(tvlx::base64::decode(node.child_value()));
  throw Error("Plist: XML unknown node type " + name);
}

}  // namespace

boost::any read_xml(const char* data, size_t size) {
  pugi::xml_document doc;
  // A string of nothing but white space is still a value: keep white-space
  // text when it is an element's only content.
  const pugi::xml_parse_result result =
      doc.load_buffer(data, size, pugi::parse_default | pugi::parse_ws_pcdata_single,
                      pugi::encoding_auto);
  if (!result) throw Error(std::string("Plist: XML parsed with error ") + result.description());
  return parse_node(doc.child("plist").first_child(), 0);
}

}  // namespace Plist::detail
