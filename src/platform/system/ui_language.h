// GetUserDefaultUILanguage: the language of the user's interface as a
// Windows language identifier (primary language in the low 10 bits), read
// from the locale environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
#pragma once

#include <cstdint>

namespace tvlx::platform {

constexpr uint16_t kLangChinese = 0x04;
constexpr uint16_t kLangGerman = 0x07;
constexpr uint16_t kLangEnglish = 0x09;
constexpr uint16_t kLangKorean = 0x12;

// English (United States) when the locale names no language this table knows.
uint16_t user_default_ui_language();

}  // namespace tvlx::platform
