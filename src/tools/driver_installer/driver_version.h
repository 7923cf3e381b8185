// Driver versions "a.b.c.d" as an INF's DriverVer gives them, and their order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The version after the last ',' of DriverVer in the Version section;
// empty unless it holds exactly three dots.
std::string ReadInfDriverVersion(const std::string& inf_path);

// Four decimal parts of 1-5 digits, each at most 65535; nothing otherwise.
std::optional<std::array<uint16_t, 4>> SplitDriverVersion(const std::string& version);

// 1001 equal, 1002 the installed one older, 1003 newer, 1 when either
// cannot be split.
int CompareDriverVersions(const std::string& installed, const std::string& package);
