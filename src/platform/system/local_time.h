// Conversions of calendar fields in the user's local time zone, as the C
// runtime's mktime and localtime do them on Windows; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

namespace tvlx::platform {

// Whether daylight-saving time is in force in the local zone right now.
bool daylight_saving_now();

// Seconds since 1970-01-01 UTC of local calendar fields (month 1-12, full
// year; out-of-range fields carry over as mktime does), with the given
// daylight-saving flag. Empty when the fields cannot be converted.
std::optional<int64_t> local_fields_to_seconds(int year, int month, int day, int hour, int minute,
                                               int second, bool daylight_saving);

}  // namespace tvlx::platform
