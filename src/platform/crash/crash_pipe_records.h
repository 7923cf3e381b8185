// The records exchanged on the crash socket. A client sends a hello when it
// registers and a dump request when it has crashed; the server answers the
// request once the dump is on disk. Fixed sizes: a record of another size
// ends the connection.
#pragma once

#include <cstdint>

#include "platform/crash/crash_context.h"

namespace tvlx::platform {

constexpr uint32_t kCrashPipeMagic = 0x52435654;  // "TVCR"
constexpr uint32_t kCrashPipeHello = 1;
constexpr uint32_t kCrashPipeDumpRequest = 2;
constexpr uint32_t kCrashPipeDumpReply = 3;
constexpr size_t kCrashPipeEntryChars = 64;  // terminator included
constexpr size_t kCrashPipeMaxEntries = 8;

#pragma pack(push, 1)
struct CrashPipeEntry {
  char16_t name[kCrashPipeEntryChars];
  char16_t value[kCrashPipeEntryChars];
};

struct CrashPipeHello {
  uint32_t magic;
  uint32_t kind;
  uint32_t pid;
  uint32_t entry_count;
  CrashPipeEntry entries[kCrashPipeMaxEntries];
};

struct CrashPipeDumpRequest {
  uint32_t magic;
  uint32_t kind;
  CrashContext context;
};

struct CrashPipeDumpReply {
  uint32_t magic;
  uint32_t kind;
  uint32_t written;  // 1: the dump is on disk
};
#pragma pack(pop)

static_assert(sizeof(CrashPipeEntry) == 256);
static_assert(sizeof(CrashPipeHello) == 16 + 8 * 256);
static_assert(sizeof(CrashPipeDumpReply) == 12);

}  // namespace tvlx::platform
