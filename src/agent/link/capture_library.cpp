/*
 * Passes capture requests to a shared library that is loaded on first use. Each request is checked
 * for length, given to the matching function, and answered with the address that function returns,
 * or 0 when the request is too short or the function is not there.
 */
#include "agent/link/capture_library.h"

#include <mutex>
#include <string>

#include "common/log/logger.h"
#include "platform/files/module_path.h"
#include "platform/process/dynamic_library.h"

namespace tvlx::agent {
namespace {

using init_fn = int32_t (*)();
using start_fn = TVLX_CAPTURE_RESPONSE* (*)(const TVLX_START_CAPTURE_REQUEST*);
using buffer_fn = TVLX_DISPLAY_BUFFER_RESPONSE* (*)(const TVLX_DISPLAY_BUFFER_REQUEST*);
using stop_fn = TVLX_CAPTURE_RESPONSE* (*)(const TVLX_STOP_CAPTURE_REQUEST*);

// Each pointer is null until its symbol is found, so callers test the one they need; one missing
// symbol does not disable the others.
struct CaptureLibrary {
  platform::LibraryHandle module = nullptr;
  init_fn init = nullptr;
  start_fn start = nullptr;
  buffer_fn buffer = nullptr;
  stop_fn stop = nullptr;
};

// Loaded once and kept for the life of the process, as a library linked
// by import would be.
const CaptureLibrary& library() {
  static CaptureLibrary lib;
  static std::once_flag once;
  // Threads that arrive during the first load wait for it to finish. A failed load also counts as
  // done: it is not tried again, and all pointers stay null.
  std::call_once(once, [] {
    std::string path = capture_library_path();
    lib.module = platform::load_library(path);
    if (lib.module == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"capture library not loaded: %S, lastError: 0x%08x",
               path.c_str(), platform::last_library_error());
      return;
    }
    lib.init = reinterpret_cast<init_fn>(platform::find_symbol(lib.module, "Init"));
    lib.start = reinterpret_cast<start_fn>(platform::find_symbol(lib.module, "StartCapture"));
    lib.buffer = reinterpret_cast<buffer_fn>(platform::find_symbol(lib.module, "GetDisplayBuffer"));
    lib.stop = reinterpret_cast<stop_fn>(platform::find_symbol(lib.module, "StopCapture"));
  });
  return lib;
}

// message_length leaves out the header, so it is added before comparing. With a 20-byte header and
// a 32-byte record, a length of 11 gives null and 12 passes.
template <typename T>
const T* request_as(const __TVLX_MESSAGE_HEADER* request) {
  // A block shorter than its record is never handed to the library.
  if (request->message_length + sizeof(__TVLX_MESSAGE_HEADER) < sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(request);
}

}  // namespace

std::string capture_library_path() {
  // The path is built from the program's own folder, so the current directory plays no part.
  return platform::folder_of(platform::program_path()) + "/libTavolinex_agent_winrt.so";
}

intptr_t capture_library_answer(const __TVLX_MESSAGE_HEADER* request) {
  const CaptureLibrary& lib = library();
  void* response = nullptr;
  switch (request->message_id) {
    case TVLX_MESSAGE_ID_AGENT_START_CAPTURE:
      // Both the record and the function must be there; otherwise the response stays null.
      if (auto* r = request_as<TVLX_START_CAPTURE_REQUEST>(request); r && lib.start) response = lib.start(r);
      break;
    case TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER:
      if (auto* r = request_as<TVLX_DISPLAY_BUFFER_REQUEST>(request); r && lib.buffer) response = lib.buffer(r);
      break;
    case TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE:
      if (auto* r = request_as<TVLX_STOP_CAPTURE_REQUEST>(request); r && lib.stop) response = lib.stop(r);
      break;
    default:
      break;
  }
  return reinterpret_cast<intptr_t>(response);
}

// May be the call that loads the library. The result of Init is not looked at, and without the
// symbol nothing happens.
void capture_library_init() {
  const CaptureLibrary& lib = library();
  if (lib.init != nullptr) lib.init();
}

}  // namespace tvlx::agent
