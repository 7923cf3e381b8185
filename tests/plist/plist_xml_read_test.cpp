/*
 * Checks how XML property lists become value trees. The table cases put a body into a document
 * with xml_plist, read it and compare the canonical JSON, which shows both the type and the value
 * of the result. Separate tests cover UTF-16 input, the nesting limit and readPlistDictionary.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "read_helper.h"

namespace plist_test {
namespace {

struct XmlCase {
  const char* name;
  std::string body;
  const char* json;
};

TEST(PlistXmlRead, ReadsEachKindOfElement) {
  // Numbers are read leniently: the leading numeric part counts, so 12abc gives 12 and abc gives 0
  // without an error. An integer too large becomes 9223372036854775807, and a real too large
  // becomes infinity. Base64 stops at the first padding: in Zm8=Zm9v, Zm8= gives the bytes 66 6f
  // and the rest is dropped. When key b occurs twice, the later false replaces true.
  const XmlCase cases[] = {
      {"non-ASCII and astral text", "<string>é日本😀</string>", R"({"string":"é日本😀"})"},
      {"entities decoded", "<string>a &amp; &lt;b&gt; &#x263A;</string>", R"({"string":"a & <b> ☺"})"},
      {"white space kept", "<string>  a \n</string>", R"({"string":"  a \u000a"})"},
      {"only white space", "<string> </string>", R"({"string":" "})"},
      {"empty string", "<string/>", R"({"string":""})"},
      {"CDATA", "<string><![CDATA[<x>]]></string>", R"({"string":"<x>"})"},
      {"integer", "<integer>-42</integer>", R"({"integer":-42})"},
      {"integer with space and plus", "<integer> +7</integer>", R"({"integer":7})"},
      {"integer stops at a non-digit", "<integer>12abc</integer>", R"({"integer":12})"},
      {"integer without digits", "<integer>abc</integer>", R"({"integer":0})"},
      {"empty integer", "<integer/>", R"({"integer":0})"},
      {"integer beyond 64 bits saturates", "<integer>99999999999999999999</integer>",
       R"({"integer":9223372036854775807})"},
      {"smallest integer", "<integer>-9223372036854775808</integer>",
       R"({"integer":-9223372036854775808})"},
      {"real", "<real>1.5</real>", R"({"real":"1.5"})"},
      {"real with exponent", "<real> -2.5e3</real>", R"({"real":"-2500"})"},
      {"real with plus", "<real>+0.25</real>", R"({"real":"0.25"})"},
      {"real stops at a non-digit", "<real>12.5abc</real>", R"({"real":"12.5"})"},
      {"real without digits", "<real>abc</real>", R"({"real":"0"})"},
      {"real overflow", "<real>-1e999</real>", R"({"real":"-inf"})"},
      {"real underflow", "<real>1e-999</real>", R"({"real":"0"})"},
      {"real infinity", "<real>inf</real>", R"({"real":"inf"})"},
      {"true", "<true/>", R"({"bool":true})"},
      {"false", "<false/>", R"({"bool":false})"},
      {"date", "<date>2001-01-01T00:00:00Z</date>", R"({"date":978307200})"},
      {"date on a leap day", "<date>2024-02-29T12:34:56Z</date>", R"({"date":1709210096})"},
      {"data with line breaks", "<data>\n\tAAEC\r\n\t/w==\n</data>", R"({"data":"000102ff"})"},
      {"data ends at padding", "<data>Zm8=Zm9v</data>", R"({"data":"666f"})"},
      {"empty data", "<data></data>", R"({"data":""})"},
      {"empty dict", "<dict/>", R"({"dict":{}})"},
      {"empty dict with white space", "<dict>\n\t</dict>", R"({"dict":{}})"},
      {"empty array with white space", "<array>\n</array>", R"({"array":[]})"},
      {"array in order with comments",
       "<array>\n\t<integer>2</integer><!-- c -->\n\t<integer>1</integer>\n</array>",
       R"({"array":[{"integer":2},{"integer":1}]})"},
      {"dict sorted by key, last repeat wins",
       "<dict>\n<key>b</key><true/>\n<key>a</key><array/><key>b</key><false/></dict>",
       R"({"dict":{"a":{"array":[]},"b":{"bool":false}}})"},
      {"empty key", "<dict><key/><string>v</string></dict>", R"({"dict":{"":{"string":"v"}}})"},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_json(xml_plist(c.body)), c.json);
  }
}

TEST(PlistXmlRead, DetectsTheEncoding) {
  // UTF-16LE with a byte-order mark.
  const std::u16string text = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>é😀</string></plist>";
  std::string bytes;
  for (const char16_t unit : text) {
    // Low byte first, so U+FEFF becomes FF FE on any host. The emoji is a surrogate pair and takes
    // four bytes.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  // The text comes out as UTF-8 although the input was UTF-16.
  EXPECT_EQ(read_json(bytes), R"({"string":"é😀"})");
}

// The innermost true does not count as a level, so kMaxNesting dicts around it are accepted. Dicts
// and arrays share one count: a single array around the same body is one level too many.
TEST(PlistXmlRead, NestingUpToTheLimitIsRead) {
  std::string body;
  for (int i = 0; i < Plist::kMaxNesting; ++i) body += "<dict><key>k</key>";
  body += "<true/>";
  for (int i = 0; i < Plist::kMaxNesting; ++i) body += "</dict>";
  EXPECT_NO_THROW(read_plist(xml_plist(body)));
  EXPECT_THROW(read_plist(xml_plist("<array>" + body + "</array>")), Plist::Error);
}

TEST(PlistXmlRead, DictionaryReaderMovesTheRoot) {
  const std::string xml = xml_plist("<dict><key>MessageType</key><string>Result</string></dict>");
  // A successful read replaces the whole dictionary, so old must be gone rather than merged with
  // the new key.
  Plist::dictionary_type out{{"old", true}};
  Plist::readPlistDictionary(xml.data(), static_cast<int64_t>(xml.size()), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(boost::any_cast<std::string>(out.at("MessageType")), "Result");
}

}  // namespace
}  // namespace plist_test
