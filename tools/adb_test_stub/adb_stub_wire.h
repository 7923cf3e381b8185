// What the stand-in adb program and the test server say to each other over
// the server's local socket (TVLX_ADB_STUB_SOCKET), all numbers u32 in host
// order. Request: the program's pid, its argument count, then each argument
// (argv[1..]) as a length and its bytes. Reply: exit code, a pause in ms
// before exiting, then standard output and standard error, each as a length
// and its bytes.
#pragma once

#include <cstdint>

namespace tvlx::adbstub {

constexpr const char* kSocketVariable = "TVLX_ADB_STUB_SOCKET";
constexpr uint32_t kMaxArguments = 64;
constexpr uint32_t kMaxArgument = 64 * 1024;
constexpr uint32_t kMaxStream = 16u << 20;

}  // namespace tvlx::adbstub
