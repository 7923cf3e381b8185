/*
 * Lists the driver's present device interfaces and copies their paths into fixed slots supplied by
 * the caller.
 */
#include "display_client/idd_interface.h"

#include <cstdio>
#include <cwchar>

#include "common/text/text.h"
#include "platform/devices/device_io.h"

namespace tvlx::vdisp {

bool idd_enum_interface_paths(wchar_t (*slots)[kPathSlotChars], int slot_count, int* count) {
  *count = 0;
  const auto paths = platform::device_interface_paths(GUID_DEVINTERFACE_TVLX_IDD);
  for (const auto& path : paths) {
    if (*count >= slot_count) break;
    const std::wstring wide = text::utf8_to_wide(path);
    // A path of 512 characters or more ends the search instead of being cut; paths copied before
    // it still count, so the result can be true.
    if (wide.size() >= kPathCopyChars) {
      std::wprintf(L"SetupDiGetDeviceInterfaceDetail error, lastError: 0x%08x\n",
                   static_cast<unsigned>(platform::ERROR_INSUFFICIENT_BUFFER));
      break;
    }
    std::wcsncpy(slots[*count], wide.c_str(), kPathSlotChars - 1);
    slots[*count][kPathSlotChars - 1] = L'\0';
    ++*count;
  }
  return *count > 0;
}

}  // namespace tvlx::vdisp
