// The display client library loaded into the test process, with its log in
// a private ProgramData folder and the fast clock for its retry sleeps.
#pragma once

#include <string>

#include "display_client/vdispiddlib.h"

namespace tvlx::test {

struct DisplayLibrary {
  int (*driver_available)();
  int (*device_available)(int);
  HANDLE (*open_device)(const wchar_t*);
  void (*close_device)(HANDLE);
  int (*connect)(int);
  int (*disconnect)(int);
  int (*select_disconnect)(const wchar_t*);
  int (*get_connect_state)(int, char*);
  int (*get_resolution_list)(int, TVLX_IDD_RESOLUTION_LIST*);
  int (*set_resolution_list)(int, const TVLX_IDD_RESOLUTION_LIST*);
  int (*start_capture)(int, int, int, int);
  int (*stop_capture)(int, int, HANDLE);
  int (*get_display_buffer)(int, int, HANDLE, int);
};

// Loaded once per process.
const DisplayLibrary& display_library();
// Waits (bounded) until the library's log holds the text; false if it never does.
bool display_log_contains(const std::wstring& text);
// How many times the text appears in the library's log so far.
int display_log_count(const std::wstring& text);

}  // namespace tvlx::test
