// Tavolinex_vdispiddlib: plugs the virtual monitor in and out and manages
// the resolutions it offers, through the indirect display driver's device
// interface. Every call opens the interface afresh and closes it again
// (except the handle idd_start_capture returns). Only application code 1 is
// served.
#pragma once

#include <cstdint>

#include "display_client/tvlx_idd_contract.h"

#define TVLX_VDISP_API extern "C" __attribute__((visibility("default")))

using HANDLE = void*;

// 1 when an interface exists and opens, else 0.
TVLX_VDISP_API int idd_driver_available();
// 1 when an interface reports no monitor plugged in, 0 when none does or
// none exists (or for another app), -1 on an open or control failure.
TVLX_VDISP_API int idd_device_available(int app);
// The opened interface, or null after 5 failed tries 1 s apart.
TVLX_VDISP_API HANDLE idd_open_device(const wchar_t* interface_path);
TVLX_VDISP_API void idd_close_device(HANDLE handle);
// 0 plugged in now, 1 already was, -1 error.
TVLX_VDISP_API int idd_connect(int app);
// 0 unplugged now, 1 none was plugged in, -1 error.
TVLX_VDISP_API int idd_disconnect(int app);
// Unplugs when the first interface path begins with the given path: 0 done
// or no match, -1 error.
TVLX_VDISP_API int idd_select_disconnect(const wchar_t* interface_path);
// 0 and *state = 0 or 1; -1 error.
TVLX_VDISP_API int idd_get_connect_state(int app, char* state);
TVLX_VDISP_API int idd_get_resolution_list(int app, TVLX_IDD_RESOLUTION_LIST* list);
// 0 (also when a monitor is plugged in and nothing was sent); -1 error.
TVLX_VDISP_API int idd_set_resolution_list(int app, const TVLX_IDD_RESOLUTION_LIST* list);
// The still-open device handle as an int; -1 error.
TVLX_VDISP_API int idd_start_capture(int app, int a, int b, int c);
// 0 (also for an invalid handle); -1 for another app.
TVLX_VDISP_API int idd_stop_capture(int app, int a, HANDLE handle);
// Waits for the driver's answer: its u32 value; 0 for an invalid handle;
// -1 for another app or a failed call.
TVLX_VDISP_API int idd_get_display_buffer(int app, int a, HANDLE handle, int b);
