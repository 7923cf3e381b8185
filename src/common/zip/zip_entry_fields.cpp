/*
 * Turns a caller's entry name and the facts of a source file into the values that zip headers
 * store. The exported functions keep no state and do not call one another; the one link is that
 * the answer of is_executable_image fits the second argument of external_attributes. Names that
 * are too long and times out of range are cut to fit rather than reported as errors.
 */
#include "common/zip/zip_entry_fields.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "common/text/text.h"
#include "common/zip/zip_records.h"

namespace tvlx::zip {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return text::ascii_lower(std::string(a)) == text::ascii_lower(std::string(b));
}

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr int64_t seconds_at(std::chrono::year_month_day day, std::chrono::seconds time) {
  return (std::chrono::sys_days(day).time_since_epoch() + time).count();
}

constexpr uint32_t kModeDirectory = 0040000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kAttributeMask = 0x37;  // read-only, hidden, system, directory, archive

}  // namespace

std::string entry_name(const char* name) {
  std::u16string wide = text::utf8_to_utf16_lossy(name);
  size_t units = 0;
  // A surrogate pair counts as one character, so the cut cannot split it: 258 letters and an emoji
  // are all kept, in 260 UTF-16 units.
  for (size_t chars = 0; units < wide.size() && chars < kMaxNameChars; ++chars) {
    const bool pair = wide[units] >= 0xD800 && wide[units] <= 0xDBFF && units + 1 < wide.size();
    units += pair ? 2 : 1;
  }
  wide.resize(units);
  std::ranges::replace(wide, u'\\', u'/');
  return text::utf16_to_utf8_lossy(wide);
}

uint16_t method_for_name(const std::string& name) {
  static constexpr std::array<std::string_view, 8> kStored = {".Z",   ".zip", ".zoo", ".arc",
                                                              ".lzh", ".arj", ".gz",  ".tgz"};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return kMethodDeflate;
  // The dot stays in the extension because the kStored entries have one: "a.tar.GZ" gives ".GZ",
  // matches ".gz" and is stored.
  const std::string_view ext = std::string_view(name).substr(dot);
  for (const auto stored : kStored) {
    if (equals_ignoring_case(ext, stored)) return kMethodStore;
  }
  return kMethodDeflate;
}

DosDateTime dos_date_time(int64_t unix_seconds) {
  using namespace std::chrono;
  // Clamping comes before the packing because the year has only 7 bits: 2107 - 1980 = 127 is the
  // largest value that fits.
  constexpr int64_t kFirst = seconds_at(year(1980) / 1 / 1, seconds(0));
  constexpr int64_t kLast = seconds_at(year(2107) / 12 / 31, hours(23) + minutes(59) + seconds(59));
  const sys_seconds t{seconds(std::clamp(unix_seconds, kFirst, kLast))};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  DosDateTime out;
  // 2024-03-05 packs as 44 << 9 | 3 << 5 | 5 = 0x5865, and 13:45:31 as 13 << 11 | 45 << 5 | 15 =
  // 0x6DAF; the odd second is lost.
  out.date = static_cast<uint16_t>((int(ymd.year()) - 1980) << 9 | unsigned(ymd.month()) << 5 |
                                   unsigned(ymd.day()));
  out.time = static_cast<uint16_t>(hms.hours().count() << 11 | hms.minutes().count() << 5 |
                                   hms.seconds().count() / 2);
  return out;
}

uint32_t extra_time(int64_t unix_seconds) {
  return static_cast<uint32_t>(std::clamp<int64_t>(unix_seconds, 0, 0xFFFFFFFF));
}

bool is_executable_image(platform::FileHandle& file, uint64_t size) {
  unsigned char head[64];
  // A file shorter than 64 bytes fails the read, so the offset at 0x3C is always within `head`
  // below.
  if (size <= 40 || file.read_at(0, head, sizeof(head)) != sizeof(head)) return false;
  if (head[0] != 'M' || head[1] != 'Z') return false;
  // Held in 64 bits so that adding 52 cannot wrap, even for an offset of 0xFFFFFFFF.
  const uint64_t header_offset = le32(head + 0x3C);
  if (header_offset + 52 >= size) return false;
  unsigned char signature[4];
  if (file.read_at(header_offset, signature, sizeof(signature)) != sizeof(signature)) return false;
  switch (le32(signature)) {
    case 0x00004550:  // PE
    case 0x0000454E:  // NE
    case 0x0000454C:  // LE
    case 0x00005A4D:  // MZ
      return true;
    default:
      return false;
  }
}

uint32_t external_attributes(const platform::FileInfo& info, bool executable_image) {
  // A read-only executable file gets 0100000 | 0400 | 0100 = 0100500, so the high half of the
  // result is 0x8140.
  uint32_t mode = info.is_directory ? kModeDirectory : kModeRegular;
  mode |= info.read_only ? 0400 : 0600;
  if (executable_image) mode |= 0100;
  return mode << 16 | (platform::windows_attributes(info) & kAttributeMask);
}

}  // namespace tvlx::zip
