/*
 * Chooses the parser by the first eight bytes: "bplist00" selects the binary reader, and other
 * input, even if shorter than eight bytes, is parsed as XML.
 */
#include <cstring>

#include "common/plist/plist_read.h"

#include "common/plist/plist_binary.h"
#include "common/plist/plist_xml_read.h"

namespace Plist {

void readPlist(const char* data, int64_t size, boost::any& out) {
  if (data == nullptr || size <= 0) throw Error("Plist: Empty plist data");
  const auto length = static_cast<size_t>(size);
  if (length >= 8 && std::memcmp(data, "bplist00", 8) == 0)
    out = detail::read_binary(data, length);
  else
    out = detail::read_xml(data, length);
}

void readPlistDictionary(const char* data, int64_t size, dictionary_type& out) {
  // Parsed into a local, so that out changes only once the root has proved to be a dictionary.
  boost::any root;
  readPlist(data, size, root);
  auto* dict = boost::any_cast<dictionary_type>(&root);
  if (dict == nullptr) throw boost::bad_any_cast();
  out = std::move(*dict);
}

}  // namespace Plist
