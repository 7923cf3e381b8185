// The language tables from files written by Python's plistlib (XML and
// binary): trimming, escapes, skipped entries, language choice, lookups and
// their fallbacks, and the missing or unreadable file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/ui/string_tables.h"
#include "common/log/logger.h"
#include "common/plist/plist_read.h"
#include "platform/files/file_io.h"
#include "platform/process/process.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;

// Has a Python script write the language files into a folder of the test's own, parses them into
// plist dictionaries and loads these into the global string tables, which the tests then inspect
// directly or through the lookup functions. The tables are process-wide state: a test loads first,
// then selects a language, then looks texts up, and the fixture empties the tables afterwards so
// that no test sees another's texts. The last test instead lets the program find the files itself,
// relative to the working folder.
class StringTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ProcessOptions o;
    o.executable = TVLX_PYTHON;
    o.args = {TVLX_LANG_FILES, folders_.root()};
    platform::ProcessResult r = platform::run_process(o);
    // A fatal failure in SetUp keeps the test body from running, so no test works on files the
    // script did not finish.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override { ClearStringTables(); }

  // Goes around ReadLanguageFile and its folder search: the bytes, capped at 1 MiB, go straight to
  // the plist reader, which takes XML and binary alike.
  Plist::dictionary_type read(const std::string& name) {
    std::string bytes = platform::read_file(folders_.root() + "/" + name, 1 << 20).value();
    Plist::dictionary_type root;
    Plist::readPlistDictionary(bytes.data(), static_cast<int64_t>(bytes.size()), root);
    return root;
  }

  TestFolders folders_{current_test_name()};
};

TEST_F(StringTablesTest, XmlAndBinaryFilesFillTheSameTables) {
  for (const char* file : {"lang_tl.xml", "lang_tl.bplist"}) {
    SCOPED_TRACE(file);
    // The second pass loads the binary file over the tables of the XML one, with no clearing in
    // between.
    LoadLanguageTexts(read(file));
    // No language has been selected in this test, so 9, the id of English, is what loading leaves.
    EXPECT_EQ(g_StringTables.currentLanguageId, 9);
    const TextTable& en = g_StringTables.text[LANGUAGE_ENGLISH];
    EXPECT_EQ(en.at("TL0002"), "first\r\nsecond");
    EXPECT_EQ(en.at("TL0003"), "word\r\n") << "blanks trimmed before the escape is expanded";
    EXPECT_EQ(en.at("TL0004"), "");
    EXPECT_EQ(en.at("TL0005"), "trailing");
    EXPECT_EQ(en.count("TL0007"), 0u) << "a value that is not text is skipped";
    EXPECT_EQ(g_StringTables.text[LANGUAGE_KOREAN].at("TL0001"), "타볼리넥스");
    EXPECT_EQ(g_StringTables.text[LANGUAGE_CHINESE].at("TL0003"), "确定");
  }
}

TEST_F(StringTablesTest, LanguageChoiceAndLookups) {
  LoadLanguageTexts(read("lang_tl.xml"));
  LoadErrorList(read("lang_error_list.xml"));
  struct Case {
    int index;
    uint16_t id;
    const char* ok;
  };
  // The indexes 5 and -1 name no language and end at English, id 9, like index 1.
  for (Case c : {Case{0, 18, "확인"}, Case{1, 9, "word\r\n"}, Case{2, 4, "确定"}, Case{5, 9, "word\r\n"},
                 Case{-1, 9, "word\r\n"}}) {
    SelectLanguage(c.index);
    EXPECT_EQ(g_StringTables.currentLanguageId, c.id) << c.index;
    EXPECT_EQ(LookupText("TL0003").value_or("?"), c.ok) << c.index;
  }
  struct System {
    const char* lang;
    uint16_t id;
    const char* title;
  };
  // German keeps its own id 7 though it has no table here, and its texts come from English; the
  // locale "C" gives id 9 itself.
  for (System s : {System{"de_DE.UTF-8", 7, "Tavolinex"}, System{"ko_KR.UTF-8", 18, "타볼리넥스"},
                   System{"zh_CN.UTF-8", 4, "塔沃利"}, System{"C", 9, "Tavolinex"}}) {
    setenv("LANGUAGE", s.lang, 1);
    SelectLanguageForSystem();
    EXPECT_EQ(g_StringTables.currentLanguageId, s.id) << s.lang;
    EXPECT_EQ(LookupText("TL0001").value_or("?"), s.title) << s.lang;
  }
  // The environment belongs to the whole process, so the last locale must not stay behind for
  // later tests.
  unsetenv("LANGUAGE");

  SelectLanguage(LANGUAGE_ENGLISH);
  // The replacement contains the pattern itself: both places are filled, and the inserted text is
  // not searched again, which would never end.
  EXPECT_EQ(GetTextReplaced("TL0006", "%name%", "<%name%>"), "Hello <%name%>, <%name%>!");
  // The replacement is not applied to a missing code either, or this would be "XX9999".
  EXPECT_EQ(GetTextReplaced("TL9999", "TL", "XX"), "TL9999") << "a missing code comes back as it is";
  EXPECT_FALSE(LookupText("TL0002_x").has_value());
  EXPECT_EQ(GetErrorText("A0030001").value_or("?"), "display driver missing");
  EXPECT_FALSE(GetErrorText("A0030002").has_value());
  EXPECT_EQ(GetErrorHelpUrl("A0030001"), "https://help.example/en/A0030001");
  // Korean has a help page for A0030002, English has none: the general page.
  std::string fallback = GetErrorHelpUrl("A0030002");
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  // 15 is the length of the expected ending, both slashes included.
  EXPECT_EQ(fallback.substr(fallback.size() - 15), "/supportbimoro/");
  SelectLanguage(LANGUAGE_KOREAN);
  EXPECT_EQ(GetErrorHelpUrl("A0030002"), "https://help.example/ko/A0030002");
}

TEST_F(StringTablesTest, MissingOrUnreadableFilesLeaveEmptyTablesAndALogLine) {
  // The development copy is found relative to the working folder.
  fs::create_directories(folders_.root() + "/a/b/c");
  fs::create_directories(folders_.root() + "/translate");
  // The XML breaks off inside a key, so this file exists but cannot be parsed.
  std::ofstream(folders_.root() + "/translate/lang_tl.xml") << "<plist><dict><key>english</key><dict><key>";
  fs::copy_file(folders_.root() + "/lang_error_list.xml", folders_.root() + "/translate/lang_error_list.xml");
  log_set_path(platform::KnownFolder::LocalAppData, nullptr);
  fs::path old = fs::current_path();
  // From a/b/c the translate folder lies three levels up, at the root of the test's folder.
  fs::current_path(folders_.root() + "/a/b/c");
  Plist::dictionary_type unreadable = ReadLanguageFile("lang_tl.xml");
  Plist::dictionary_type errors = ReadLanguageFile("lang_error_list.xml");
  Plist::dictionary_type missing = ReadLanguageFile("lang_missing.xml");
  // The working folder is process-wide too, so it is put back as soon as the three reads are done.
  fs::current_path(old);
  EXPECT_TRUE(unreadable.empty());
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(errors.count("korean"), 1u);
  LoadLanguageTexts(unreadable);
  for (const TextTable& t : g_StringTables.text) EXPECT_TRUE(t.empty());
  EXPECT_FALSE(LookupText("TL0001").has_value());
  log_release();
  std::vector<LogLine> lines = read_log_lines(folders_.logs());
  // The two failures log different lines, once each; the intact error list adds to neither count.
  EXPECT_EQ(count_log_lines(lines, "failed to load translate language file"), 1);
  EXPECT_EQ(count_log_lines(lines, "failed to read language file"), 1);
}

}  // namespace
}  // namespace tvlx::test
