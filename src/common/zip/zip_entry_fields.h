// How an entry's name, method, times and attributes are derived from the
// caller's name and the source file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/file_handle.h"
#include "platform/files/file_info.h"

namespace tvlx::zip {

constexpr size_t kMaxNameChars = 259;

// At most 259 characters of `name`, '\' turned into '/'. Invalid UTF-8 is
// replaced, never copied through.
std::string entry_name(const char* name);

// Already compressed formats are stored; everything else is deflated.
uint16_t method_for_name(const std::string& name);

struct DosDateTime {
  uint16_t date;
  uint16_t time;
};
// UTC, two-second resolution; times outside 1980..2107 are pinned to the
// nearest one the fields can hold.
DosDateTime dos_date_time(int64_t unix_seconds);

// Unix seconds as the timestamp extra holds them (pinned to 0..2^32-1).
uint32_t extra_time(int64_t unix_seconds);

// A Windows executable image: "MZ", then a header offset at 0x3C that points
// inside the file at a PE, NE, LE or MZ signature.
bool is_executable_image(platform::FileHandle& file, uint64_t size);

// High 16 bits a Unix mode, low 16 bits the Windows attributes that matter.
uint32_t external_attributes(const platform::FileInfo& info, bool executable_image);

}  // namespace tvlx::zip
