/*
 * Holds the program's texts, error texts and help addresses for three languages in one global set
 * of tables, and answers lookups by code from the selected language. A file is read into a
 * dictionary, the two load functions fill the tables from it, and both return the selection to
 * English, so a language has to be selected after loading. Lookups go through the current-table
 * pointers, which selecting a language moves together.
 */
#include "agent/ui/string_tables.h"

#include <cstdlib>

#include "common/log/logger.h"
#include "common/plist/plist_read.h"
#include "platform/files/file_io.h"
#include "platform/files/module_path.h"
#include "platform/system/ui_language.h"

StringTables g_StringTables;

namespace {

constexpr size_t kMaxLanguageFileBytes = 16u << 20;
constexpr const char* kLanguageKeys[] = {"korean", "english", "chinese"};
constexpr const char* kSupportPath = "/supportbimoro/";

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Fills one table from one language dictionary of a file.
void fill_table(TextTable& table, const Plist::dictionary_type& root, const char* key) {
  // A language missing from the file adds nothing and is not logged.
  auto it = root.find(key);
  if (it == root.end()) return;
  const auto* entries = boost::any_cast<Plist::dictionary_type>(&it->second);
  if (entries == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"language entry %S is not a dictionary", key);
    return;
  }
  for (const auto& [code, value] : *entries) {
    const auto* text = boost::any_cast<std::string>(&value);
    if (text == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"text %S of %S is not a string", code.c_str(), key);
      continue;
    }
    // Trimmed before the escapes are expanded, so a line break written as \n at the end of a text
    // survives.
    std::string stored = *text;
    while (!stored.empty() && is_trailing_space(stored.back())) stored.pop_back();
    // The file holds a backslash followed by an n; the stored text gets a real CR LF pair.
    ReplaceAll(stored, "\\n", "\r\n");
    table[code] = std::move(stored);
  }
}

// Returns a copy, so callers may edit the result without touching the table. The pointer must
// already be set, which loading or selecting a language does.
std::optional<std::string> find_in(const TextTable* table, const std::string& code) {
  auto it = table->find(code);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::string support_host() {
  const char* host = std::getenv("TVLX_SUPPORT_HOST");
  // An empty variable counts as unset.
  return host != nullptr && *host != '\0' ? host : "www.halvorn.example";
}

}  // namespace

void LoadLanguageTexts(const Plist::dictionary_type& root) {
  for (TextTable& t : g_StringTables.text) t.clear();
  for (int i = 0; i < 3; ++i) fill_table(g_StringTables.text[i], root, kLanguageKeys[i]);
  g_StringTables.currentText = &g_StringTables.text[LANGUAGE_ENGLISH];
  g_StringTables.currentLanguageId = tvlx::platform::kLangEnglish;
}

// Addresses sit beside the texts under a suffixed key, such as "korean-url". The language id is
// left alone here.
void LoadErrorList(const Plist::dictionary_type& root) {
  for (int i = 0; i < 3; ++i) {
    g_StringTables.errorText[i].clear();
    g_StringTables.errorUrl[i].clear();
    fill_table(g_StringTables.errorText[i], root, kLanguageKeys[i]);
    fill_table(g_StringTables.errorUrl[i], root, (std::string(kLanguageKeys[i]) + "-url").c_str());
  }
  g_StringTables.currentErrorText = &g_StringTables.errorText[LANGUAGE_ENGLISH];
  g_StringTables.currentErrorUrl = &g_StringTables.errorUrl[LANGUAGE_ENGLISH];
}

Plist::dictionary_type ReadLanguageFile(const std::string& file_name) {
  std::string dev = "../../../translate/" + file_name;
  std::string shipped = tvlx::platform::folder_of(tvlx::platform::program_path()) + "/string_table/" + file_name;
  // The development copy, relative to the working directory, wins when it exists; otherwise the
  // file comes from the program's folder.
  std::string path = tvlx::platform::file_status(dev) == tvlx::platform::FileStatus::Found ? dev : shipped;
  Plist::dictionary_type root;
  std::optional<std::string> bytes = tvlx::platform::read_file(path, kMaxLanguageFileBytes);
  if (!bytes) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to load translate language file");
    return root;
  }
  try {
    Plist::readPlistDictionary(bytes->data(), static_cast<int64_t>(bytes->size()), root);
  } catch (const std::exception& e) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to read language file %S: %S", path.c_str(), e.what());
    // Drops whatever was read before the error, so the caller gets a whole dictionary or an empty
    // one.
    root.clear();
  }
  return root;
}

// Only the contents go; the current pointers still point at the emptied tables, so later lookups
// find nothing.
void ClearStringTables() {
  for (int i = 0; i < 3; ++i) {
    g_StringTables.text[i].clear();
    g_StringTables.errorText[i].clear();
    g_StringTables.errorUrl[i].clear();
  }
}

void SelectLanguage(int index) {
  // Any index other than Korean or Chinese ends up as English.
  int chosen = LANGUAGE_ENGLISH;
  uint16_t id = tvlx::platform::kLangEnglish;
  if (index == LANGUAGE_KOREAN) {
    chosen = LANGUAGE_KOREAN;
    id = tvlx::platform::kLangKorean;
  } else if (index == LANGUAGE_CHINESE) {
    chosen = LANGUAGE_CHINESE;
    id = tvlx::platform::kLangChinese;
  }
  g_StringTables.currentText = &g_StringTables.text[chosen];
  g_StringTables.currentErrorText = &g_StringTables.errorText[chosen];
  g_StringTables.currentErrorUrl = &g_StringTables.errorUrl[chosen];
  g_StringTables.currentLanguageId = id;
}

void SelectLanguageForSystem() {
  // The low ten bits are the primary language, without the region: 0x0804 and 0x0404 both give
  // 0x04.
  uint16_t primary = tvlx::platform::user_default_ui_language() & 0x3FF;
  SelectLanguage(primary == tvlx::platform::kLangChinese  ? LANGUAGE_CHINESE
                 : primary == tvlx::platform::kLangKorean ? LANGUAGE_KOREAN
                                                          : LANGUAGE_ENGLISH);
  // Set after SelectLanguage, which would overwrite it: a French system (0x040C) shows English
  // texts but keeps 0x0C as its id.
  g_StringTables.currentLanguageId = primary;
}

std::optional<std::string> LookupText(const std::string& code) { return find_in(g_StringTables.currentText, code); }

std::string GetTextReplaced(const std::string& code, const std::string& from, const std::string& to) {
  std::optional<std::string> text = LookupText(code);
  // An unknown code is returned as it is, so the caller still has something to show.
  if (!text) return code;
  return ReplaceAll(*text, from, to);
}

std::optional<std::string> GetErrorText(const std::string& code) {
  return find_in(g_StringTables.currentErrorText, code);
}

std::string GetErrorHelpUrl(const std::string& code) {
  std::optional<std::string> url = find_in(g_StringTables.currentErrorUrl, code);
  // A code without its own address gets the general support page.
  return url ? *url : "https://" + support_host() + kSupportPath;
}

// Changes `subject` in place and also returns a copy of the result.
std::string ReplaceAll(std::string& subject, const std::string& from, const std::string& to) {
  // An empty search text would match at every position and the loop would not end.
  if (from.empty()) return subject;
  size_t at = 0;
  while ((at = subject.find(from, at)) != std::string::npos) {
    subject.replace(at, from.size(), to);
    // Steps over the inserted text, so replacing "a" with "aa" does not match its own output
    // again.
    at += to.size();
  }
  return subject;
}
