/*
 * Reads the update document with pugixml and picks the package meant for this system.
 * ParseUpdateInfo walks down by element name, takes the first os_version whose range holds the
 * given version, and copies version, location and summaries from its package. A lookup that finds
 * nothing gives a null node, on which pugixml allows further lookups, so the walk needs only one
 * test at its end. Element and attribute names match in any ASCII case, attribute values only
 * exactly.
 */
#include "agent/services/update_info.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>

#include "common/text/text.h"

namespace tvlx::agent {
namespace {

bool same(const char* a, const char* b) {
  return tvlx::text::ascii_lower(std::string(a)) == tvlx::text::ascii_lower(std::string(b));
}

pugi::xml_attribute attribute(pugi::xml_node node, const char* name) {
  for (auto a : node.attributes())
    if (same(a.name(), name)) return a;
  return {};
}

pugi::xml_node child(pugi::xml_node node, const char* name) {
  for (auto c : node.children())
    if (c.type() == pugi::node_element && same(c.name(), name)) return c;
  return {};
}

// The first child of that name whose attribute has that value.
pugi::xml_node child_with(pugi::xml_node node, const char* name, const char* key, const char* value) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && same(c.name(), name) &&
        std::strcmp(attribute(c, key).value(), value) == 0) {
      return c;
    }
  }
  return {};
}

bool digits(const std::string& s) {
  // An empty part is refused, so "10." is malformed in bound.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "a.b" (further parts ignored); nothing when malformed.
std::optional<std::pair<unsigned long, unsigned long>> bound(const std::string& text) {
  // "6.1.7601" gives 6 and 1, while "10" has no dot and counts as malformed.
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string first = text.substr(0, dot);
  std::string second = text.substr(dot + 1);
  second = second.substr(0, second.find('.'));
  // At most nine digits, 999999999, fit an unsigned long of 32 bits, so stoul cannot throw.
  if (!digits(first) || !digits(second) || first.size() > 9 || second.size() > 9) return std::nullopt;
  return std::make_pair(std::stoul(first), std::stoul(second));
}

std::string text_of(pugi::xml_node node) { return node.child_value(); }

// Turns a written backslash with n into CR LF and a backslash with t into a tab. Any other
// backslash is kept, also one at the end of the line.
std::string unescape_summary(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
      out += "\r\n";
      ++i;
    } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 't') {
      out += '\t';
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace

// Both ends are inclusive, an empty end is open, and a malformed one excludes every version. With
// "6.1" to "10.0", 6.3 is inside (3 >= 1, then 6 < 10), but 10.1 is not, since the majors are
// equal and 1 > 0.
bool IsOsVersionInRange(unsigned major, unsigned minor, const std::string& from, const std::string& to) {
  if (!from.empty()) {
    const auto b = bound(from);
    if (!b || !(major > b->first || (major == b->first && minor >= b->second))) return false;
  }
  if (!to.empty()) {
    const auto b = bound(to);
    if (!b || !(major < b->first || (major == b->first && minor <= b->second))) return false;
  }
  return true;
}

UpdateVersion ParseVersion(const std::string& text) {
  UpdateVersion v{};
  // sscanf stops at the first part that does not fit and leaves the rest 0: "2.5" gives 2.5.0.0.
  // It accepts signs as well, so negative parts are set to 0 afterwards.
  std::sscanf(text.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
  for (int& part : v)
    if (part < 0) part = 0;
  return v;
}

bool IsSafePackageName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // Read as unsigned, the bytes of UTF-8 characters are above 0x7f and pass; as signed char they
  // could be negative and fail the test against 0x20.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::optional<UpdateInfo> ParseUpdateInfo(const std::string& xml, unsigned os_major, unsigned os_minor,
                                          const UpdateVersion& own_version) {
  if (xml.size() > kMaxUpdateInfoBytes) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) return std::nullopt;

  UpdateInfo info;
  pugi::xml_node package = child(doc, "tavolinex");
  package = child_with(package, "tavolinex_update_info", "update_info_version", "1.0.2");
  package = child_with(package, "info", "os", "windows");
  pugi::xml_node range;
  for (auto c : package.children()) {
    if (c.type() == pugi::node_element && same(c.name(), "os_version") &&
        IsOsVersionInRange(os_major, os_minor, attribute(c, "from").value(), attribute(c, "to").value())) {
      range = c;
      break;
    }
  }
  package = child(range, "package");
  // A readable document with no package for this system is not an error: the caller gets an info
  // with nothing filled in, whereas nullopt means too large or not parseable.
  if (!package) return info;

  const std::string version = text_of(child(package, "version"));
  info.version = version.empty() ? own_version : ParseVersion(version);
  info.location = text_of(child(package, "location"));
  // "files/setup.bin" gives "setup.bin". Without a slash rfind returns npos, and npos + 1 is 0, so
  // the whole text is taken. A slash at the end gives an empty name, which IsSafePackageName
  // refuses.
  if (!info.location.empty()) info.package = info.location.substr(info.location.rfind('/') + 1);
  const pugi::xml_node summary = child(package, "update_summary");
  for (const char* language : {"korean", "chinese", "english"}) {
    std::vector<std::string> lines;
    for (auto s : child(summary, language).children()) {
      if (s.type() == pugi::node_element && same(s.name(), "summary")) lines.push_back(unescape_summary(text_of(s)));
    }
    // Each of the three languages gets an entry, with an empty list when the document has no
    // summary in it.
    info.summaries[language] = lines;
  }
  return info;
}

}  // namespace tvlx::agent
