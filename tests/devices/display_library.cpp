/*
 * Loads the display client library into the test process on first use and hands out its exports as
 * a table of typed function pointers. The log folder and the clock are passed through the
 * environment, which has to be set before the library is loaded. The log queries read that same
 * folder back, so tests can check what the library wrote.
 */
#include "display_library.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "host_fixture.h"

namespace tvlx::test {
namespace {

TempFolder& log_folder() {
  static TempFolder folder;
  return folder;
}

template <typename F>
void bind(void* module, const char* name, F*& function) {
  // The signature comes from the table's field and is not checked against the export, so the two
  // must be kept in step.
  function = reinterpret_cast<F*>(dlsym(module, name));
  if (function == nullptr) throw std::runtime_error(std::string("missing export ") + name);
}

std::wstring read_log() { return read_logs(log_folder().path()); }

}  // namespace

const DisplayLibrary& display_library() {
  static const DisplayLibrary library = [] {
    setenv("TVLX_FOLDER_PROGRAMDATA", log_folder().path().c_str(), 1);
    setenv("TVLX_TEST_CLOCK", "fast", 1);
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. The module is never
    // closed, so the pointers stay valid.
    void* module = dlopen(TVLX_DISPLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    DisplayLibrary l{};
    bind(module, "idd_driver_available", l.driver_available);
    bind(module, "idd_device_available", l.device_available);
    bind(module, "idd_open_device", l.open_device);
    bind(module, "idd_close_device", l.close_device);
    bind(module, "idd_connect", l.connect);
    bind(module, "idd_disconnect", l.disconnect);
    bind(module, "idd_select_disconnect", l.select_disconnect);
    bind(module, "idd_get_connect_state", l.get_connect_state);
    bind(module, "idd_get_resolution_list", l.get_resolution_list);
    bind(module, "idd_set_resolution_list", l.set_resolution_list);
    bind(module, "idd_start_capture", l.start_capture);
    bind(module, "idd_stop_capture", l.stop_capture);
    bind(module, "idd_get_display_buffer", l.get_display_buffer);
    return l;
  }();
  return library;
}

int display_log_count(const std::wstring& text) {
  const std::wstring log = read_log();
  int count = 0;
  for (size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

bool display_log_contains(const std::wstring& text) {
  // Reads the log afresh each time, pausing about 3 s in total (300 x 10 ms).
  for (int i = 0; i < 300; ++i) {
    if (display_log_count(text) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace tvlx::test
