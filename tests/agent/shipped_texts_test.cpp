// The shipped language file against the agent's own sources: every text
// code that a source file or a page names has a text in each language of
// the table the program builds from that file (a code without one shows
// as itself, or as an empty box).
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "agent/ui/string_tables.h"
#include "common/plist/plist_read.h"
#include "platform/files/file_io.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;

// Every code named in the agent's sources, pages and scripts.
std::set<std::string> codes_in_sources() {
  const std::regex code("TL[0-9]{4}(_[0-9]+)?");
  const std::set<std::string> kinds = {".cpp", ".h", ".html", ".js"};
  std::set<std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(TVLX_AGENT_SOURCES)) {
    if (!e.is_regular_file() || kinds.count(e.path().extension().string()) == 0) continue;
    std::string text = platform::read_file(e.path().string(), 1 << 22).value();
    for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) out.insert(it->str());
  }
  return out;
}

TEST(ShippedTexts, EveryCodeTheAgentNamesHasATextInEveryLanguage) {
  const std::set<std::string> codes = codes_in_sources();
  // The scan itself works: codes named only in C++, only in a page, only in a page's script.
  for (const char* known : {"TL0068", "TL0025", "TL0010_1", "TL0015"}) EXPECT_EQ(codes.count(known), 1u) << known;
  std::string bytes = platform::read_file(std::string(TVLX_STRING_TABLES) + "/lang_tl.xml", 1 << 20).value();
  Plist::dictionary_type root;
  Plist::readPlistDictionary(bytes.data(), static_cast<int64_t>(bytes.size()), root);
  LoadLanguageTexts(root);
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_ENGLISH, LANGUAGE_CHINESE}) {
    SelectLanguage(language);
    std::vector<std::string> missing;
    for (const std::string& c : codes) {
      std::optional<std::string> text = LookupText(c);
      if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) missing.push_back(c);
    }
    EXPECT_TRUE(missing.empty()) << "language " << language << ": " << testing::PrintToString(missing);
  }
  ClearStringTables();
}

}  // namespace
}  // namespace tvlx::test
