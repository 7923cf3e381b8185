// What a crashed thread leaves for the dump writer: who crashed, why, and
// its registers at the fault. Plain bytes, so it can cross the crash socket.
#pragma once

#include <cstdint>

namespace tvlx::platform {

constexpr int kCrashRegisterCount = 23;  // the general registers of an x86-64 signal frame

struct CrashContext {
  uint32_t pid = 0;
  uint32_t tid = 0;
  int32_t signal = 0;
  int32_t code = 0;             // si_code
  uint64_t fault_address = 0;   // si_addr
  uint64_t registers[kCrashRegisterCount] = {};  // in the order of <sys/ucontext.h> REG_*
};

// Indices into CrashContext::registers (the kernel's signal-frame order).
enum CrashRegister : int {
  kRegR8 = 0, kRegR9, kRegR10, kRegR11, kRegR12, kRegR13, kRegR14, kRegR15,
  kRegRdi, kRegRsi, kRegRbp, kRegRbx, kRegRdx, kRegRax, kRegRcx, kRegRsp, kRegRip,
  kRegEflags, kRegCsGsFs, kRegErr, kRegTrapno, kRegOldmask, kRegCr2,
};

}  // namespace tvlx::platform
