// Finding and opening the indirect display driver's device interface.
#pragma once

#include <cstddef>

#include "display_client/vdispiddlib.h"

namespace tvlx::vdisp {

constexpr size_t kPathSlotChars = 1024;
constexpr size_t kPathCopyChars = 512;

// Copies the device paths of the present interfaces into the slots (at most
// 512 characters each) and stops when they are full. True when any was found.
bool idd_enum_interface_paths(wchar_t (*slots)[kPathSlotChars], int slot_count, int* count);

inline HANDLE invalid_handle_value() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline bool is_invalid(HANDLE h) { return h == nullptr || h == invalid_handle_value(); }

}  // namespace tvlx::vdisp
