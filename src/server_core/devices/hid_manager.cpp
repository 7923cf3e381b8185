/*
 * Loads the HID client library at run time, reads the ranges of its virtual pen and touch screen,
 * and passes input records on to it. The shared state is one reference-counted manager in the
 * global context: init stores it there, the other calls take their own reference, and cleanup
 * empties the slot. Init has to run first, since the boundary and transfer calls give up when the
 * manager or their function pointer is missing. The library's own error numbers go only to the
 * log, while callers get the manager's result codes.
 */
#include "server_core/devices/hid_manager.h"

#include <cstring>
#include <memory>

#include "common/log/logger.h"
#include "platform/files/module_path.h"
#include "server_core/core/global_context.h"

namespace {

// Hands out a counted reference, so the manager and its loaded library outlive a cleanup that
// empties the slot in the meantime.
std::shared_ptr<__HID_MANAGER> load_manager() { return tvlx_server_core_manager_load(GLOBAL_CONTEXT.hid_manager); }

// Resolves one export; the first missing one is logged by name.
template <typename Fn>
bool resolve(tvlx::platform::LibraryHandle library, const char* name, Fn& out) {
  // The pointer is written even when the lookup fails, so a missing export leaves it null, and the
  // null checks in the other calls rely on that.
  out = reinterpret_cast<Fn>(tvlx::platform::find_symbol(library, name));
  if (out != nullptr) return true;
  TVLX_LOG_AS("tvlx_server_core_hid_manager_set_library_functions", LOG_LEVEL_ERROR, LOG_TYPE_HID,
              L"GetProcAddress(%hs) failed. LastError : 0x%08x", name, tvlx::platform::last_library_error());
  return false;
}

// Transfers need the connection manager for their duration.
bool connection_manager_present(const char* caller) {
  if (tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) return true;
  TVLX_LOG_AS(caller, LOG_LEVEL_ERROR, LOG_TYPE_HID, L"connection manager is not vaild.");
  return false;
}

}  // namespace

// The && chain stops at the first missing export, and the pointers after it keep their null
// default. If the touch transfer is missing, for example, init, cleanup and the stylus transfer
// are set, while the keyboard and both boundary pointers stay null. The strings, including the
// spelling "infomation", must match the library's exports exactly.
int tvlx_server_core_hid_manager_set_library_functions(__HID_MANAGER& m) {
  const bool all = resolve(m.library, "hnvhidbuslib_init", m.pfn_init) &&
                   resolve(m.library, "hnvhidbuslib_cleanup", m.pfn_cleanup) &&
                   resolve(m.library, "hnvhidbuslib_hid_transfer_stylus_input", m.pfn_transfer_stylus) &&
                   resolve(m.library, "hnvhidbuslib_hid_transfer_touch_input", m.pfn_transfer_touch) &&
                   resolve(m.library, "hnvhidbuslib_hid_transfer_keyboard_input", m.pfn_transfer_keyboard) &&
                   resolve(m.library, "hnvhidbuslib_hid_get_stylus_boundary_infomation", m.pfn_stylus_boundary) &&
                   resolve(m.library, "hnvhidbuslib_hid_get_touch_boundary_infomation", m.pfn_touch_boundary);
  return all ? 0 : TVLX_HID_RESULT_NO_FUNCTION;
}

// Runs the steps in a fixed order: publish the manager, load the library, resolve its functions,
// start it, then read both ranges. The first failing step ends the call with its code and leaves
// the manager in the slot, where cleanup can still find it.
int tvlx_server_core_hid_manager_init() {
  auto manager = std::make_shared<__HID_MANAGER>();
  // Stored before it is filled because the two boundary calls below fetch the manager from this
  // slot, not from a parameter; stored later, they would answer TVLX_HID_RESULT_NO_FUNCTION.
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.hid_manager, manager);
  // The path is built from the module that holds this code, so the lookup does not depend on the
  // working directory.
  const std::string folder = tvlx::platform::folder_of(tvlx::platform::module_path(tvlx::platform::this_module()));
  manager->library = tvlx::platform::load_library(folder + "/" TVLX_HID_LIBRARY_FILE);
  if (manager->library == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"hnvhidbuslib LoadLibrary failed. LastError : 0x%08x",
             tvlx::platform::last_library_error());
    return TVLX_HID_RESULT_LOAD_FAILED;
  }
  int code = tvlx_server_core_hid_manager_set_library_functions(*manager);
  if (code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"set_library_functions failed. error_code : %d", code);
    return code;
  }
  const int lib_code = manager->pfn_init();
  if (lib_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_init failed. lib_code : %d", lib_code);
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"hid_manager_hnvhidbuslib_init failed. error_code : %d",
             TVLX_HID_RESULT_CALL_FAILED);
    return TVLX_HID_RESULT_CALL_FAILED;
  }
  // The result goes straight into the shared manager; the local reference keeps that memory alive
  // during the call.
  code = tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(&manager->stylus_ranges);
  if (code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"get_stylus_boundary failed. error_code : %d", code);
    return code;
  }
  code = tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary(&manager->touch_ranges);
  if (code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"get_touch_boundary failed. error_code : %d", code);
    return code;
  }
  return 0;
}

// Shuts the library down but does not unload it here. Unloading happens in the manager's
// destructor, at the earliest when the local reference goes at the end of this function, or later
// if a transfer still holds one.
void tvlx_server_core_hid_manager_cleanup() {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_HID, L"==>");
  auto manager = load_manager();
  if (!manager) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"hid manager is null.");
    return;
  }
  // With no library loaded there is nothing to shut down, and only the slot is cleared.
  if (manager->library != nullptr) {
    if (manager->pfn_cleanup != nullptr) {
      manager->pfn_cleanup();
    } else {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_cleanup is null.");
    }
    // Transfers copy the manager before use: the library stays until the
    // last copy goes, so only the slot is cleared here.
  }
  // From here on new boundary and transfer calls find no manager and return
  // TVLX_HID_RESULT_NO_FUNCTION.
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.hid_manager, {});
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_HID, L"<==");
}

// The function pointer is checked before the record, so a null record passed while no library is
// loaded gives 14, not 16.
int tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(TVLX_STYLUS_BOUNDARY* record) {
  auto manager = load_manager();
  if (!manager || manager->pfn_stylus_boundary == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_get_stylus_boundary is null.");
    return TVLX_HID_RESULT_NO_FUNCTION;
  }
  if (record == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"stylus_boundary_info is null. invalid parameter.");
    return TVLX_HID_RESULT_NULL_RECORD;
  }
  // The library fills a local record first, so the caller's record stays unchanged when the call
  // fails.
  HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO info{};
  const int lib_code = manager->pfn_stylus_boundary(&info);
  if (lib_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_get_stylus_boundary failed. lib_code : %d",
             lib_code);
    return TVLX_HID_RESULT_CALL_FAILED;
  }
  *record = {info.x_min, info.y_min, info.pressure_min, info.x_tilt_min, info.y_tilt_min,
             info.x_max, info.y_max, info.pressure_max, info.x_tilt_max, info.y_tilt_max};
  // The three arrays run in parallel, and index i must mean the same axis in each. Widening to int
  // lets the unsigned coordinates and the signed tilts share one log format.
  const wchar_t* const names[] = {L"coordinate X", L"coordinate Y", L"Tip Pressure", L"X Tilt", L"Y Tilt"};
  const int mins[] = {record->x_min, record->y_min, record->pressure_min, record->x_tilt_min, record->y_tilt_min};
  const int maxs[] = {record->x_max, record->y_max, record->pressure_max, record->x_tilt_max, record->y_tilt_max};
  for (int i = 0; i < 5; ++i) {
    // The joined text becomes the log format itself, so the names must not contain a percent sign.
    const std::wstring format = std::wstring(L"stylus boundary information. ") + names[i] + L" : %d ~ %d";
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, format.c_str(), mins[i], maxs[i]);
  }
  return 0;
}

// Follows the same order of checks as the stylus call, but the record has the library's own type
// and is copied whole, without choosing fields.
int tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary(HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO* record) {
  auto manager = load_manager();
  if (!manager || manager->pfn_touch_boundary == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_get_touch_boundary is null.");
    return TVLX_HID_RESULT_NO_FUNCTION;
  }
  if (record == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"touch_boundary_info is null. invalid parameter.");
    return TVLX_HID_RESULT_NULL_RECORD;
  }
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO info{};
  const int lib_code = manager->pfn_touch_boundary(&info);
  if (lib_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_get_touch_boundary failed. lib_code : %d",
             lib_code);
    return TVLX_HID_RESULT_CALL_FAILED;
  }
  *record = info;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"touch boundary information. contact_id : %d ~ %d", info.contact_id_min,
           info.contact_id_max);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"touch boundary information. coordinate X : %d ~ %d", info.x_min,
           info.x_max);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"touch boundary information. coordinate Y : %d ~ %d", info.y_min,
           info.y_max);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"touch boundary information. active contact count : %d ~ %d",
           info.active_contact_cnt_min, info.active_contact_cnt_max);
  return 0;
}

// Checks run in the order function, connection manager, record, giving 14, 17 or 16 for the first
// that fails. The reference taken at the start keeps the library mapped until the transfer
// returns.
int tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(const HNVHIDBUSLIB_STYLUS_INPUT* input,
                                                                    uint16_t client_app_type) {
  auto manager = load_manager();
  if (!manager || manager->pfn_transfer_stylus == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_transfer_stylus_input is null.");
    return TVLX_HID_RESULT_NO_FUNCTION;
  }
  if (!connection_manager_present(__func__)) return TVLX_HID_RESULT_NO_CONNECTION_MANAGER;
  if (input == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"stylus_event is null. invalid parameter.");
    return TVLX_HID_RESULT_NULL_RECORD;
  }
  // Works on a copy because the caller's record is const and the twist is forced to 0 whatever the
  // caller put there.
  HNVHIDBUSLIB_STYLUS_INPUT record = *input;
  record.twist = 0;
  // Only app type 1 selects the stylus device type. Any other value, 2 for example, still makes
  // the call, but with type 0.
  const int type = client_app_type == 1 ? int{HNVHIDBUSLIB_INPUT_TYPE_STYLUS} : 0;
  const int lib_code = manager->pfn_transfer_stylus(type, &record);
  if (lib_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_transfer_stylus_input failed. lib_code : %d",
             lib_code);
    return TVLX_HID_RESULT_CALL_FAILED;
  }
  return 0;
}

// Same checks and same choice of type as the stylus transfer; here the caller's record is passed
// on directly, since no field has to change.
int tvlx_server_core_hid_manager_hnvhidbuslib_transfer_touch_input(const HNVHIDBUSLIB_TOUCH_INPUT* input,
                                                                   uint16_t client_app_type) {
  auto manager = load_manager();
  if (!manager || manager->pfn_transfer_touch == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_transfer_touch_input is null.");
    return TVLX_HID_RESULT_NO_FUNCTION;
  }
  if (!connection_manager_present(__func__)) return TVLX_HID_RESULT_NO_CONNECTION_MANAGER;
  if (input == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"touch_event is null. invalid parameter.");
    return TVLX_HID_RESULT_NULL_RECORD;
  }
  const int type = client_app_type == 1 ? int{HNVHIDBUSLIB_INPUT_TYPE_TOUCH} : 0;
  const int lib_code = manager->pfn_transfer_touch(type, input);
  if (lib_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_transfer_touch_input failed. lib_code : %d",
             lib_code);
    return TVLX_HID_RESULT_CALL_FAILED;
  }
  return 0;
}

// Takes no app type: the keyboard type is sent for every client.
int tvlx_server_core_hid_manager_hnvhidbuslib_transfer_keyboard_input(const HNVHIDBUSLIB_KEYBOARD_INPUT* input) {
  auto manager = load_manager();
  if (!manager || manager->pfn_transfer_keyboard == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_transfer_keyboard_input is null.");
    return TVLX_HID_RESULT_NO_FUNCTION;
  }
  if (!connection_manager_present(__func__)) return TVLX_HID_RESULT_NO_CONNECTION_MANAGER;
  if (input == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"keyboard_event is null. invalid parameter.");
    return TVLX_HID_RESULT_NULL_RECORD;
  }
  const int lib_code = manager->pfn_transfer_keyboard(HNVHIDBUSLIB_INPUT_TYPE_KEYBOARD, input);
  if (lib_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"pfn_hnvhidbuslib_hid_transfer_keyboard_input failed. lib_code : %d",
             lib_code);
    return TVLX_HID_RESULT_CALL_FAILED;
  }
  return 0;
}
