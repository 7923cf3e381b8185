// The language tables: every text the agent shows is found by a code (TL
// and four digits for interface texts, eight-character alert codes for
// explanations and help addresses) in the tables of the current language,
// filled at start-up from the two property lists beside the program.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/plist/plist.h"

enum : int { LANGUAGE_KOREAN = 0, LANGUAGE_ENGLISH = 1, LANGUAGE_CHINESE = 2 };

// Code to text (UTF-8), ordered by code.
using TextTable = std::map<std::string, std::string>;

struct StringTables {
  std::array<TextTable, 3> text;
  std::array<TextTable, 3> errorText;
  std::array<TextTable, 3> errorUrl;
  const TextTable* currentText = &text[LANGUAGE_ENGLISH];
  const TextTable* currentErrorText = &errorText[LANGUAGE_ENGLISH];
  const TextTable* currentErrorUrl = &errorUrl[LANGUAGE_ENGLISH];
  uint16_t currentLanguageId = 9;
};

extern StringTables g_StringTables;

void LoadLanguageTexts(const Plist::dictionary_type& root);
void LoadErrorList(const Plist::dictionary_type& root);
// Reads one language file: the development copy under ../../../translate
// when present, else string_table/<file> in the program's folder. A missing
// or unreadable file gives an empty root (and a log line).
Plist::dictionary_type ReadLanguageFile(const std::string& file_name);
void ClearStringTables();

// 0 Korean (id 18), 2 Chinese (id 4), anything else English (id 9).
void SelectLanguage(int index);
// From the user's interface language; the id is kept as the system gives it.
void SelectLanguageForSystem();

std::optional<std::string> LookupText(const std::string& code);
// The text with every `from` replaced by `to`; the code itself when missing.
std::string GetTextReplaced(const std::string& code, const std::string& from, const std::string& to);
std::optional<std::string> GetErrorText(const std::string& code);
// The code's help address, else the general support page.
std::string GetErrorHelpUrl(const std::string& code);
// Replaces in place, searching again after each inserted `to`; returns a copy.
std::string ReplaceAll(std::string& subject, const std::string& from, const std::string& to);
