// Writes a minidump-shaped file for a crashed thread, in place of the
// system's dump writer: the header and stream directory of the minidump
// format with the streams a first look at a crash needs: system
// information, the exception (signal) with the thread's registers, the
// crashed thread and its stack memory, the loaded modules, and the process's
// memory map as text (stream 0x47670009, as Linux dumps carry it).
//
// The process's memory is read through /proc/<pid>/mem, so the writer works
// for this process and, from the dump server, for a client that allowed it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/crash/crash_context.h"

namespace tvlx::platform {

constexpr uint32_t kMinidumpSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kMinidumpVersion = 0xa793;
constexpr uint32_t kStreamThreadList = 3;
constexpr uint32_t kStreamModuleList = 4;
constexpr uint32_t kStreamMemoryList = 5;
constexpr uint32_t kStreamException = 6;
constexpr uint32_t kStreamSystemInfo = 7;
constexpr uint32_t kStreamLinuxMaps = 0x47670009;
constexpr size_t kMaxStackBytes = 64 * 1024;

// Creates `path` (never replacing a file, mode 0600) and writes the dump.
// False when the file cannot be made or the process cannot be read.
bool write_minidump(const std::string& path, const CrashContext& context);

}  // namespace tvlx::platform
