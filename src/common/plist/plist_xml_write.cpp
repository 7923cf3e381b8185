// XML property lists, written with pugixml.
#include <locale>
#include <sstream>
#include <string>

#include <boost/core/demangle.hpp>
#include <pugixml.hpp>

#include "common/text/base64.h"
#include "common/plist/plist_xml_write.h"

namespace Plist {
namespace {

// Base64 lines of data elements: 72 characters, 54 input bytes.
constexpr size_t kDataLineChars = 72;

// The text is stored raw; pugixml escapes characters such as & and < when the document is saved.
void set_text(pugi::xml_node element, const std::string& text) {
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

template <typename T>
std::string real_text(T value) {
  // Default stream formatting: at most six significant digits.
  std::ostringstream out;
  // A global locale with a decimal comma or digit grouping would otherwise change the number's
  // form.
  out.imbue(std::locale::classic());
  // 1234567.0 comes out as 1.23457e+06.
  out << value;
  return out.str();
}

// Null unless the value holds exactly T: any_cast converts nothing, so an int does not match long.
template <typename T>
const T* as(const boost::any& value) {
  return boost::any_cast<T>(&value);
}

// Appends value as the last child of parent and recurses into containers. The type tests exclude
// one another, so their order does not affect the result.
void write_value(pugi::xml_node parent, const boost::any& value) {
  if (const auto* dict = as<dictionary_type>(value)) {
    pugi::xml_node element = parent.append_child("dict");
    for (const auto& [key, item] : *dict) {
      // A key and its value are siblings, told apart only by order, so the key has to be appended
      // first.
      set_text(element.append_child("key"), key);
      write_value(element, item);
    }
  } else if (const auto* array = as<array_type>(value)) {
    pugi::xml_node element = parent.append_child("array");
    for (const auto& item : *array) write_value(element, item);
  } else if (const auto* text = as<std::string>(value)) {
    set_text(parent.append_child("string"), *text);
  } else if (const auto* v16 = as<short>(value)) {
    set_text(parent.append_child("integer"), std::to_string(*v16));
  } else if (const auto* v32 = as<int>(value)) {
    set_text(parent.append_child("integer"), std::to_string(*v32));
  } else if (const auto* vlong = as<long>(value)) {
    // long and long long are distinct types even where both have 64 bits, so int64_t may match
    // either branch depending on the platform.
    set_text(parent.append_child("integer"), std::to_string(*vlong));
  } else if (const auto* v64 = as<long long>(value)) {
    set_text(parent.append_child("integer"), std::to_string(*v64));
  } else if (const auto* real = as<double>(value)) {
    set_text(parent.append_child("real"), real_text(*real));
  } else if (const auto* real32 = as<float>(value)) {
    set_text(parent.append_child("real"), real_text(*real32));
  } else if (const auto* flag = as<bool>(value)) {
    // The element name is the value; there is no text.
    parent.append_child(*flag ? "true" : "false");
  } else if (const auto* date = as<Date>(value)) {
    set_text(parent.append_child("date"), date->xmlText());
  } else if (const auto* data = as<data_type>(value)) {
    set_text(parent.append_child("data"),
             tvlx::base64::encode(data->data(), data->size(), kDataLineChars));
  } else {
    // An unsigned integer or a const char* also ends here, as neither matches a type above.
    throw Error("Plist Error: Can't serialize type " + boost::core::demangle(value.type().name()));
  }
}

}  // namespace

void writePlistXML(std::ostream& stream, const boost::any& root) {
  pugi::xml_document doc;
  // Without a declaration node of its own, the document would be saved with pugixml's default one,
  // which does not name UTF-8.
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  const std::string doctype =
      std::string("plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"") + kDtdSystemId + "\"";
  // pugixml adds the surrounding <!DOCTYPE and >, so the value holds only what stands between
  // them.
  doc.append_child(pugi::node_doctype).set_value(doctype.c_str());
  pugi::xml_node plist = doc.append_child("plist");
  plist.append_attribute("version") = "1.0";
  // The whole tree is built before saving, so an unsupported type throws before the stream
  // receives a byte.
  write_value(plist, root);
  doc.save(stream, "\t", pugi::format_default);
}

void writePlistToBuffer(std::vector<char>& out, const boost::any& root) {
  std::ostringstream stream;
  writePlistXML(stream, root);
  const std::string bytes = std::move(stream).str();
  // Reached only after writing succeeded; if writePlistXML throws, out keeps its old contents.
  out.assign(bytes.begin(), bytes.end());
}

}  // namespace Plist
