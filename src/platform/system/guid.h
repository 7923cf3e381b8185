// Interface class and container GUIDs, in the Windows in-memory layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::platform {

#pragma pack(push, 1)
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
#pragma pack(pop)
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (size_t i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// "{408FE818-DE64-40E5-831F-27108460877B}": upper case, with braces.
std::string guid_to_string(const Guid& guid);
// Accepts exactly that form (either case); anything else gives nothing.
std::optional<Guid> guid_from_string(const std::string& text);
// A new random (version 4) GUID, as CoCreateGuid makes.
Guid guid_create();

}  // namespace tvlx::platform
