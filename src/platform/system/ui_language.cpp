/*
 * Takes the language from the first locale variable that is set and maps it to a Windows
 * identifier, with US English as the fallback.
 */
#include "platform/system/ui_language.h"

#include <cstdlib>
#include <string>

namespace tvlx::platform {
namespace {

struct Language {
  const char* code;
  // Spanish, for example: 0x0A | 3 << 10 = 0x0C0A.
  uint16_t id;  // primary language | sublanguage << 10
};

constexpr Language kLanguages[] = {
    {"zh", 0x0804}, {"de", 0x0407}, {"en", 0x0409}, {"es", 0x0C0A}, {"fr", 0x040C}, {"it", 0x0410},
    {"ja", 0x0411}, {"ko", 0x0412}, {"pt", 0x0416}, {"ru", 0x0419}, {"nl", 0x0413}, {"pl", 0x0415},
};

}  // namespace

uint16_t user_default_ui_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    // Cuts at the first separator: "de_AT.UTF-8" and the list "de:en" both become "de", giving
    // 0x0407.
    std::string code(v, std::string(v).find_first_of("_.:@") == std::string::npos
                            ? std::string(v).size()
                            : std::string(v).find_first_of("_.:@"));
    if (code == "C" || code == "POSIX") break;
    for (const Language& l : kLanguages) {
      if (code == l.code) return l.id;
    }
    // The first variable set decides alone; an unknown language there does not fall through to the
    // next.
    break;
  }
  return 0x0409;
}

}  // namespace tvlx::platform
