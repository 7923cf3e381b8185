// The device-interface contract of the indirect display driver, shared by
// the driver and the display client library: interface class, control codes
// and records. Records are packed little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/guid.h"
#include "platform/devices/nt_status.h"

// {408FE818-DE64-40E5-831F-27108460877B}
constexpr tvlx::platform::Guid GUID_DEVINTERFACE_TVLX_IDD{
    0x408FE818, 0xDE64, 0x40E5, {0x83, 0x1F, 0x27, 0x10, 0x84, 0x60, 0x87, 0x7B}};

// The driver serves one monitor, index 0.
constexpr uint32_t TVLX_IDD_MAX_MONITORS = 1;
constexpr uint32_t TVLX_IDD_MAX_RESOLUTIONS = 10;

// FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr uint32_t tvlx_idd_ctl_code(uint32_t function) { return (0x22u << 16) | (function << 2); }

constexpr uint32_t TVLX_IDD_IOCTL_CONNECT = tvlx_idd_ctl_code(0);
constexpr uint32_t TVLX_IDD_IOCTL_DISCONNECT = tvlx_idd_ctl_code(1);
constexpr uint32_t TVLX_IDD_IOCTL_GET_CONNECT_STATE = tvlx_idd_ctl_code(2);
constexpr uint32_t TVLX_IDD_IOCTL_GET_RESOLUTION_LIST = tvlx_idd_ctl_code(16);
constexpr uint32_t TVLX_IDD_IOCTL_SET_RESOLUTION_LIST = tvlx_idd_ctl_code(17);
constexpr uint32_t TVLX_IDD_IOCTL_START_CAPTURE = tvlx_idd_ctl_code(32);
constexpr uint32_t TVLX_IDD_IOCTL_STOP_CAPTURE = tvlx_idd_ctl_code(33);
constexpr uint32_t TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER = tvlx_idd_ctl_code(34);
static_assert(TVLX_IDD_IOCTL_CONNECT == 0x220000);
static_assert(TVLX_IDD_IOCTL_GET_CONNECT_STATE == 0x220008);
static_assert(TVLX_IDD_IOCTL_GET_RESOLUTION_LIST == 0x220040);
static_assert(TVLX_IDD_IOCTL_SET_RESOLUTION_LIST == 0x220044);
static_assert(TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER == 0x220088);

#pragma pack(push, 1)

struct TVLX_IDD_RESOLUTION {
  uint32_t width;
  uint32_t height;
  uint32_t preferred;  // 1: the preferred mode
  uint32_t refresh;    // Hz
};

struct TVLX_IDD_RESOLUTION_LIST {
  uint32_t count;  // 0..TVLX_IDD_MAX_RESOLUTIONS
  TVLX_IDD_RESOLUTION entries[TVLX_IDD_MAX_RESOLUTIONS];  // past count: zero
};

struct TVLX_IDD_SET_RESOLUTION_INPUT {
  uint32_t monitor_index;
  TVLX_IDD_RESOLUTION_LIST list;
};

// The index is all the driver reads; the rest passes through.
struct TVLX_IDD_CAPTURE_REQUEST {
  uint32_t monitor_index;
  uint32_t values[5];
};

#pragma pack(pop)

static_assert(sizeof(TVLX_IDD_RESOLUTION) == 16);
static_assert(sizeof(TVLX_IDD_RESOLUTION_LIST) == 164);
static_assert(offsetof(TVLX_IDD_RESOLUTION_LIST, entries) == 4);
static_assert(sizeof(TVLX_IDD_SET_RESOLUTION_INPUT) == 168);
static_assert(offsetof(TVLX_IDD_SET_RESOLUTION_INPUT, list) == 4);
static_assert(sizeof(TVLX_IDD_CAPTURE_REQUEST) == 24);
