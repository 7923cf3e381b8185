// The version gate: the agent runs on Windows 11 and later only.
#pragma once

#include <cstdint>

// The system's version; FALSE (logged) when it cannot be read.
bool GetWindowsVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
// 0 allowed (major above 10, or build 22000 and up); 27 not allowed, also
// when the version cannot be read.
int CheckAllowedWindowsVersion();
