// The thirteen exports of the display client library.
#include "display_client/vdispiddlib.h"

#include <cstring>
#include <cwchar>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "display_client/idd_interface.h"
#include "platform/system/clock.h"
#include "platform/devices/device_io.h"

using namespace tvlx::vdisp;
namespace platform = tvlx::platform;

namespace {

// This library's lines carry type bit 512, which the logger names UNKNOWN.
constexpr int kLogType = 512;
// The one value accepted as `app` by the exports that take it; it is checked here and not sent to
// the driver.
constexpr int kServedApp = 1;
constexpr int kOpenTries = 5;

// `name` must be a wide string literal, because it is joined to the message at compile time.
#define IDD_BAD_APP(name, app) TVLX_LOG(LOG_LEVEL_INFO, kLogType, name L" error - do not supported app %d", app)

// Outcome of one control call, with the error code kept so that later logging or closing cannot
// change what is reported.
struct Call {
  int fRet;
  uint32_t lastError;
  uint32_t returned;
};

// Every request to the driver passes through here. The braces evaluate left to right, so the error
// code is read right after the call.
Call control(HANDLE h, uint32_t code, const void* input, uint32_t input_length, void* output,
             uint32_t output_length) {
  const auto result = platform::device_io_control(h, code, input, input_length, output, output_length);
  return {result.ok() ? 1 : 0, platform::last_error(), result.information};
}

Call control_with_index(HANDLE h, uint32_t code) {
  // The driver serves only monitor 0, so the index is fixed.
  const uint32_t index = 0;
  return control(h, code, &index, sizeof index, nullptr, 0);
}

// GET_CONNECT_STATE on an open handle, logged; false when the call failed
// (the state then reads 0).
bool query_connect_state(HANDLE h, uint32_t* state) {
  *state = 0;
  const uint32_t index = 0;
  const Call c = control(h, TVLX_IDD_IOCTL_GET_CONNECT_STATE, &index, sizeof index, state, sizeof *state);
  // Cleared again because a failed call may already have written to the output.
  if (!c.fRet) *state = 0;
  TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_GET_CONNECT_STATE, fRet: %d, lastError: 0x%08x, connect_state: %d", c.fRet,
          c.lastError, static_cast<int>(*state));
  return c.fRet != 0;
}

using PathSlots = wchar_t[1][kPathSlotChars];

// Every export offers one slot: only the first interface is ever used.
bool first_interface(PathSlots& slots) {
  int count = 0;
  slots[0][0] = L'\0';
  return idd_enum_interface_paths(slots, 1, &count);
}

// Declared ahead because switch_monitor uses it before its definition.
HANDLE open_first_interface(const char* caller, bool log_not_opened);

// Plugs the monitor in or out unless it already is (1); 0 done, -1 error.
int switch_monitor(const char* caller, bool plug_in) {
  // Both connect and disconnect run through this: open, query, send the control code only if
  // needed, close. Each return after a successful open closes the handle first.
  HANDLE h = open_first_interface(caller, true);
  if (h == nullptr) return -1;
  uint32_t state = 0;
  if (!query_connect_state(h, &state)) {
    idd_close_device(h);
    return -1;
  }
  const uint32_t wanted = plug_in ? 1 : 0;
  // A state above 1 is neither in nor out; nothing is sent then and the result is 0, not 1.
  if (state == wanted || state > 1) {
    idd_close_device(h);
    return state == wanted ? 1 : 0;
  }
  const Call c = control_with_index(h, plug_in ? TVLX_IDD_IOCTL_CONNECT : TVLX_IDD_IOCTL_DISCONNECT);
  // Logged under the export's name, since __func__ here would name this helper.
  if (plug_in)
    TVLX_LOG_AS(caller, LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_CONNECT, fRet: %d, lastError: 0x%08x", c.fRet, c.lastError);
  else
    TVLX_LOG_AS(caller, LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_DISCONNECT, fRet: %d, lastError: 0x%08x", c.fRet,
               c.lastError);
  idd_close_device(h);
  return c.fRet ? 0 : -1;
}

// Puts monitor index 0 in front and leaves the last two values at zero.
TVLX_IDD_CAPTURE_REQUEST capture_request(uint32_t v0, uint32_t v1, uint32_t v2) {
  return {0, {v0, v1, v2, 0, 0}};
}

// The first interface, opened; null when there is none or it does not open.
HANDLE open_first_interface(const char* caller, bool log_not_opened) {
  // The caller owns the returned handle and has to close it. Finding no interface gives null
  // without a log line; `log_not_opened` covers only a failed open.
  PathSlots slots;
  if (!first_interface(slots)) return nullptr;
  HANDLE h = idd_open_device(slots[0]);
  if (!is_invalid(h)) return h;
  if (log_not_opened) TVLX_LOG_AS(caller, LOG_LEVEL_ERROR, kLogType, L"device not opened");
  return nullptr;
}

}  // namespace

// Blocks while it retries: five failed tries with a one-second pause after each, the last
// included, take about five seconds before null is returned. Exports that open the device inherit
// this delay.
HANDLE idd_open_device(const wchar_t* interface_path) {
  const std::string path = interface_path != nullptr ? tvlx::text::wide_to_utf8(interface_path) : std::string();
  for (int retry_count = 1; retry_count <= kOpenTries; ++retry_count) {
    if (HANDLE h = platform::device_open(path)) return h;
    TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"device open error, retry_count: %d, lastError: 0x%08x", retry_count,
            platform::last_error());
    platform::sleep_for(std::chrono::milliseconds(1000));
  }
  TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"device open error");
  return nullptr;
}

void idd_close_device(HANDLE handle) {
  // Both null and the -1 handle are refused, so neither reaches device_close.
  if (is_invalid(handle)) {
    TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"device not opened");
    return;
  }
  platform::device_close(handle);
}

// An interface alone is not enough for 1: the device must also open. It is closed again at once
// and its connect state is not asked for.
int idd_driver_available() {
  PathSlots slots;
  if (!first_interface(slots)) {
    TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"interface not found");
    return 0;
  }
  HANDLE h = idd_open_device(slots[0]);
  if (is_invalid(h)) {
    TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"device not opened");
    return 0;
  }
  idd_close_device(h);
  return 1;
}

// Tells whether a monitor can still be plugged in: 1 when the device reports state 0, 0 when it is
// in use or absent, -1 when opening or querying it fails.
int idd_device_available(int app) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_device_available", app);
    return 0;
  }
  PathSlots slots;
  int count = 0;
  // Only logged: `count` is then 0, the loop is skipped and the result is 0 after a second log
  // line.
  if (!idd_enum_interface_paths(slots, 1, &count)) TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"interface not found");
  int free_devices = 0;
  for (int i = 0; i < count; ++i) {
    HANDLE h = idd_open_device(slots[i]);
    if (is_invalid(h)) {
      TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"device not opened");
      return -1;
    }
    uint32_t state = 0;
    const bool ok = query_connect_state(h, &state);
    // Closed before the result is examined, so a failed query does not leak the handle.
    idd_close_device(h);
    if (!ok) return -1;
    if (state == 0) ++free_devices;
  }
  if (free_devices > 0) return 1;
  TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"interface not found or no more available device");
  return 0;
}

// Returns 0 when the monitor was plugged in now, 1 when it already was and -1 on failure, so
// callers should test for a negative value.
int idd_connect(int app) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_connect", app);
    return -1;
  }
  return switch_monitor(__func__, true);
}

int idd_disconnect(int app) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_disconnect", app);
    return -1;
  }
  // __func__ is taken here so that the log lines name this export.
  return switch_monitor(__func__, false);
}

// Unplugs the monitor only if the given path matches the first interface. Unlike idd_disconnect it
// does not query the state first, so the request is sent even when the monitor is already out. A
// null or different path gives 0 with nothing sent.
int idd_select_disconnect(const wchar_t* interface_path) {
  PathSlots slots;
  if (!first_interface(slots)) return -1;
  if (interface_path == nullptr) return 0;
  // Compares only the length of the given path, so a leading part of the interface path matches as
  // well.
  if (std::wcsncmp(slots[0], interface_path, std::wcslen(interface_path)) != 0) return 0;
  HANDLE h = idd_open_device(slots[0]);
  if (is_invalid(h)) {
    TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"device not opened");
    return -1;
  }
  const Call c = control_with_index(h, TVLX_IDD_IOCTL_DISCONNECT);
  TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_DISCONNECT, fRet: %d, lastError: 0x%08x", c.fRet, c.lastError);
  idd_close_device(h);
  return c.fRet ? 0 : -1;
}

int idd_get_connect_state(int app, char* state) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_get_connect_state", app);
    return -1;
  }
  if (state == nullptr) return -1;
  HANDLE h = open_first_interface(__func__, true);
  if (h == nullptr) return -1;
  // Read into a local first: `*state` is written only on success and keeps the caller's value on
  // every failure.
  uint32_t value = 0;
  const bool ok = query_connect_state(h, &value);
  idd_close_device(h);
  if (!ok) return -1;
  *state = static_cast<char>(value);
  return 0;
}

int idd_get_resolution_list(int app, TVLX_IDD_RESOLUTION_LIST* list) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_get_resolution_list", app);
    return -1;
  }
  if (list == nullptr) return -1;
  HANDLE h = open_first_interface(__func__, false);
  if (h == nullptr) return -1;
  const uint32_t index = 0;
  // The caller's list is itself the output buffer, so its contents count only when the result is
  // 0.
  const Call c = control(h, TVLX_IDD_IOCTL_GET_RESOLUTION_LIST, &index, sizeof index, list, sizeof *list);
  TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_GET_RESOLUTION_LIST, fRet: %d, lastError: 0x%08x", c.fRet, c.lastError);
  idd_close_device(h);
  return c.fRet ? 0 : -1;
}

// A result of 0 means either that the driver took the list or that a monitor was plugged in and
// the list was skipped. A caller that needs the new list to apply has to disconnect first. If the
// state query fails, the list is still sent.
int idd_set_resolution_list(int app, const TVLX_IDD_RESOLUTION_LIST* list) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_set_resolution_list", app);
    return -1;
  }
  if (list == nullptr) return -1;
  HANDLE h = open_first_interface(__func__, false);
  if (h == nullptr) return -1;
  uint32_t state = 0;
  query_connect_state(h, &state);  // a failed query reads as 0
  if (state != 0) {
    // Plugged in: the list may only change while unplugged; nothing is sent.
    idd_close_device(h);
    return 0;
  }
  TVLX_IDD_SET_RESOLUTION_INPUT input{};
  input.monitor_index = 0;
  // Copies all ten entries whatever `count` says, so unused ones should be zero as the contract
  // asks.
  std::memcpy(&input.list, list, sizeof input.list);
  const Call c = control(h, TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, &input, sizeof input, nullptr, 0);
  TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_SET_RESOLUTION_LIST, fRet: %d, lastError: 0x%08x", c.fRet, c.lastError);
  idd_close_device(h);
  return c.fRet ? 0 : -1;
}

// On success the device stays open and its handle is the return value. The caller passes it to
// idd_get_display_buffer and finally to idd_stop_capture, which closes it.
int idd_start_capture(int app, int a, int b, int c) {
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_start_capture", app);
    return -1;
  }
  HANDLE h = open_first_interface(__func__, true);
  if (h == nullptr) return -1;
  const TVLX_IDD_CAPTURE_REQUEST request = capture_request(a, b, c);
  const Call call = control(h, TVLX_IDD_IOCTL_START_CAPTURE, &request, sizeof request, nullptr, 0);
  TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_START_CAPTURE, fRet: %d, lastError: 0x%08x", call.fRet, call.lastError);
  if (!call.fRet) {
    idd_close_device(h);
    return -1;
  }
  // Handle values stay below 2^30, so the int carries them whole.
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Ends what idd_start_capture began. The handle is checked before `app`, so an invalid one gives 0
// for any app, while an unsupported app gives -1 and leaves a valid handle open.
int idd_stop_capture(int app, int a, HANDLE handle) {
  if (is_invalid(handle)) {
    TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"cannot virtual display stop capture - invalid handle (%p)", handle);
    return 0;
  }
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_stop_capture", app);
    return -1;
  }
  const TVLX_IDD_CAPTURE_REQUEST request = capture_request(a, 0, 0);
  const Call c = control(handle, TVLX_IDD_IOCTL_STOP_CAPTURE, &request, sizeof request, nullptr, 0);
  TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"TVLX_IDD_IOCTL_STOP_CAPTURE, fRet: %d, lastError: 0x%08x", c.fRet, c.lastError);
  // Closed even if the driver refused the request; the result is 0 either way, so the handle must
  // not be used again.
  idd_close_device(handle);
  return 0;
}

// Needs the handle from idd_start_capture and leaves it open on every path, so the caller can ask
// again or stop the capture. A result of 0 can mean an invalid handle as well as a value of 0 from
// the driver.
int idd_get_display_buffer(int app, int a, HANDLE handle, int b) {
  if (is_invalid(handle)) {
    TVLX_LOG(LOG_LEVEL_INFO, kLogType, L"cannot virtual display get buffer - invalid handle (%p)", handle);
    return 0;
  }
  if (app != kServedApp) {
    IDD_BAD_APP(L"idd_get_display_buffer", app);
    return -1;
  }
  // `b` goes into the third value, not the second, which stays zero.
  const TVLX_IDD_CAPTURE_REQUEST request = capture_request(a, 0, b);
  uint32_t value = 0;
  // Blocks until the driver completes the parked request (or the wait bound).
  const Call c = control(handle, TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER, &request, sizeof request, &value, sizeof value);
  TVLX_LOG(LOG_LEVEL_VERB, kLogType, L"TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER, fRet: %d, lastError: 0x%08x, value: %u", c.fRet,
          c.lastError, value);
  if (!c.fRet) {
    TVLX_LOG(LOG_LEVEL_ERROR, kLogType, L"idd_get_display_buffer error - DeviceIoControl error code %d",
            static_cast<int>(c.lastError));
    return -1;
  }
  return static_cast<int>(value);
}
