// Status codes of the driver interfaces (NTSTATUS) and the error codes a
// caller of DeviceIoControl sees for them (GetLastError).
#pragma once

#include <cstdint>

namespace tvlx::platform {

using NtStatus = int32_t;

constexpr NtStatus STATUS_SUCCESS = 0;
// Not negative, so nt_success accepts it; code that needs a finished request has to compare with
// it explicitly.
constexpr NtStatus STATUS_PENDING = 0x00000103;
// The cast is needed because the literal exceeds int32_t. The top bit becomes the sign, giving
// -1073741823 here, which is how nt_success knows a failure.
constexpr NtStatus STATUS_UNSUCCESSFUL = static_cast<NtStatus>(0xC0000001u);
constexpr NtStatus STATUS_NOT_IMPLEMENTED = static_cast<NtStatus>(0xC0000002u);
constexpr NtStatus STATUS_INVALID_HANDLE = static_cast<NtStatus>(0xC0000008u);
constexpr NtStatus STATUS_INVALID_PARAMETER = static_cast<NtStatus>(0xC000000Du);
// Negative like an error, yet a WDM completion routine returns it to hold back further completion
// of a request, not to report a failure.
constexpr NtStatus STATUS_MORE_PROCESSING_REQUIRED = static_cast<NtStatus>(0xC0000016u);
constexpr NtStatus STATUS_NO_SUCH_DEVICE = static_cast<NtStatus>(0xC000000Eu);
constexpr NtStatus STATUS_INVALID_DEVICE_REQUEST = static_cast<NtStatus>(0xC0000010u);
constexpr NtStatus STATUS_ACCESS_DENIED = static_cast<NtStatus>(0xC0000022u);
constexpr NtStatus STATUS_BUFFER_TOO_SMALL = static_cast<NtStatus>(0xC0000023u);
constexpr NtStatus STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NtStatus>(0xC0000034u);
constexpr NtStatus STATUS_INSUFFICIENT_RESOURCES = static_cast<NtStatus>(0xC000009Au);
constexpr NtStatus STATUS_NOT_SUPPORTED = static_cast<NtStatus>(0xC00000BBu);
constexpr NtStatus STATUS_CANCELLED = static_cast<NtStatus>(0xC0000120u);
constexpr NtStatus STATUS_IO_TIMEOUT = static_cast<NtStatus>(0xC00000B5u);
constexpr NtStatus STATUS_DEVICE_NOT_CONNECTED = static_cast<NtStatus>(0xC000009Du);
constexpr NtStatus STATUS_DEVICE_NOT_READY = static_cast<NtStatus>(0xC00000A3u);
constexpr NtStatus STATUS_WMI_GUID_NOT_FOUND = static_cast<NtStatus>(0xC0000295u);
constexpr NtStatus STATUS_WMI_READ_ONLY = static_cast<NtStatus>(0xC00002C6u);

// Tests the sign alone: 0 and 0x103 pass, 0xC000000D does not. Warning codes, which start at
// 0x80000000, count as failures too.
constexpr bool nt_success(NtStatus status) { return status >= 0; }

// Win32 error codes (GetLastError) used by the client side.
constexpr uint32_t ERROR_SUCCESS = 0;
// Windows reports this for STATUS_INVALID_DEVICE_REQUEST, the usual answer to an unknown control
// code.
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
// The Windows counterpart of STATUS_UNSUCCESSFUL, so it says little about the cause.
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
// Marks the normal end of an enumeration. Its number equals STATUS_PENDING (0x103), so errors and
// statuses must not be compared with each other.
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
// What Windows reports for a request that ended with STATUS_CANCELLED.
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;

// The error a failed DeviceIoControl reports for the status the driver
// completed it with (the usual status-to-error translation).
uint32_t win32_error_from_status(NtStatus status);

}  // namespace tvlx::platform
