/*
 * Checks the XML that the writer makes from values built by hand. write_xml returns the whole
 * document, and element_of cuts the root element out of it so that a case can state one element.
 * One test fixes the complete layout, and the last sends a tree through writer and reader and
 * compares both ends as canonical JSON.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "read_helper.h"

namespace plist_test {
namespace {

std::string write_xml(const boost::any& value) {
  std::ostringstream out;
  Plist::writePlistXML(out, value);
  return out.str();
}

// The element the writer makes for a value, without the document around it.
std::string element_of(const boost::any& value) {
  const std::string xml = write_xml(value);
  const std::string open = "<plist version=\"1.0\">\n\t";
  // Depends on the exact plist tag, newline and tab that WholeDocument fixes; if they changed,
  // find would return npos and begin would be meaningless.
  const size_t begin = xml.find(open) + open.size();
  const size_t end = xml.rfind("\n</plist>");
  return xml.substr(begin, end - begin);
}

TEST(PlistWrite, WholeDocument) {
  // b is given before a, yet the document must list a first: keys are written in sorted order, not
  // in the order given.
  const Plist::dictionary_type root{
      {"b", Plist::array_type{std::string("x"), int64_t{1}}},
      {"a", true},
  };
  EXPECT_EQ(write_xml(root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "\t<dict>\n"
            "\t\t<key>a</key>\n"
            "\t\t<true />\n"
            "\t\t<key>b</key>\n"
            "\t\t<array>\n"
            "\t\t\t<string>x</string>\n"
            "\t\t\t<integer>1</integer>\n"
            "\t\t</array>\n"
            "\t</dict>\n"
            "</plist>\n");
}

struct ElementCase {
  const char* name;
  boost::any value;
  std::string element;
};

// Reals carry six significant digits, so 1234567.0 becomes 1.23457e+06 and would not read back as
// the same number. An empty string keeps its pair of tags, while an empty array or dict becomes a
// single tag.
TEST(PlistWrite, EachAcceptedType) {
  const ElementCase cases[] = {
      {"string escaped", std::string("a<b>&\"é😀"), "<string>a&lt;b&gt;&amp;\"é😀</string>"},
      {"empty string", std::string(), "<string></string>"},
      {"short", short{-7}, "<integer>-7</integer>"},
      {"int", 2147483647, "<integer>2147483647</integer>"},
      {"long", -9223372036854775807L - 1, "<integer>-9223372036854775808</integer>"},
      {"long long", 1099511627776LL, "<integer>1099511627776</integer>"},
      {"int64_t", int64_t{-1}, "<integer>-1</integer>"},
      {"double at six significant digits", 1234567.0, "<real>1.23457e+06</real>"},
      {"double", 1.5, "<real>1.5</real>"},
      {"small double", 0.0001, "<real>0.0001</real>"},
      {"float", 0.1f, "<real>0.1</real>"},
      {"false", false, "<false />"},
      {"date", Plist::Date(978307200), "<date>2001-01-01T00:00:00Z</date>"},
      {"empty data", Plist::data_type{}, "<data></data>"},
      {"data with padding", Plist::data_type{'f', 'o'}, "<data>Zm8=</data>"},
      {"empty array", Plist::array_type{}, "<array />"},
      {"empty dict", Plist::dictionary_type{}, "<dict />"},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(element_of(c.value), c.element);
  }
}

// 54 bytes make 54 / 3 * 4 = 72 characters, one full line. CR LF follows a full line even when no
// data is left; with 55 bytes the byte left over gives AA== and no line break after it.
TEST(PlistWrite, DataLinesOf72CharactersEndWithCrLf) {
  const std::string line(72, 'A');
  const struct {
    size_t bytes;
    std::string text;
  } cases[] = {
      {54, line + "\r\n"},
      {55, line + "\r\nAA=="},
      {108, line + "\r\n" + line + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Parentheses ask for c.bytes zero bytes; braces would list the bytes themselves.
    const std::string element = element_of(Plist::data_type(c.bytes, '\0'));
    EXPECT_EQ(element, "<data>" + c.text + "</data>");
  }
}

TEST(PlistWrite, ReadsBackToTheSameValues) {
  const Plist::dictionary_type root{
      {"string", std::string("é日本😀 <&> ")},
      {"spaces", std::string("  ")},
      {"integers", Plist::array_type{int64_t{0}, int64_t{-1}, int64_t{9223372036854775807}}},
      {"real", 0.5},
      {"bools", Plist::array_type{true, false}},
      {"date", Plist::Date(1700000000)},
      {"data", Plist::data_type(200, '\xFE')},
      {"nested", Plist::dictionary_type{{"", Plist::array_type{Plist::dictionary_type{}}}}},
  };
  // The x would still lead the text if the writer appended; it must replace the buffer's contents.
  std::vector<char> xml{'x'};
  Plist::writePlistToBuffer(xml, root);
  const std::string text(xml.begin(), xml.end());
  // A search from the right that starts at 0 can match only at the very beginning.
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_EQ(read_json(text), to_json(root));
}

}  // namespace
}  // namespace plist_test
