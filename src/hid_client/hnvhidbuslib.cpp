// The seven exports: init and cleanup of the bus handle, the three input
// transfers that turn the core's records into report packets, and the
// fixed logical ranges of the virtual pen and touch screen.
#include "hid_client/hnvhidbuslib.h"

#include <cstring>
#include <mutex>

#include "common/log/logger.h"
#include "hid_client/driver_manager.h"
#include "hid_client/hnvhidbus_contract.h"

using namespace tvlx::hidlib;

namespace {

// Guards the pen report only. It lives as long as the library, so a pen
// report racing with cleanup never takes a destroyed lock.
std::mutex g_stylus_lock;

// Sends one packet; a failure is logged with the step's own line, under
// the name of the handler that sent it.
template <typename Packet>
int send_report(const char* handler, uint32_t code, const Packet& packet, const wchar_t* failure_line) {
  // Packet is a template parameter so that sizeof gives each packet's own length: 18 bytes for pen
  // and touch, 12 for the keyboard. The manager is looked up anew for each send, so a transfer
  // uses whichever one is current at that moment.
  const int result = send_packet(current_manager(), code, &packet, sizeof packet);
  if (result != 0) TVLX_LOG_AS(handler, LOG_LEVEL_ERROR, LOG_TYPE_HID, failure_line, result);
  return result;
}

// The fields are copied one by one because the two records differ in order. Twist sits before the
// tilts in the input, at byte 7, but after them in the report, at byte 12, so a block copy would
// mix up twist and tilt. Values are passed on as given.
int stylus_input_handler(const HNVHIDBUSLIB_STYLUS_INPUT& input) {
  HNVHIDBUS_REPORT_PACKET packet{};
  packet.device_type = HNVHIDBUSLIB_INPUT_TYPE_STYLUS;
  HNVHID_STYLUS_REPORT report{};
  report.report_id = 1;
  report.bits = input.attr;
  report.x = input.x_pos;
  report.y = input.y_pos;
  report.pressure = input.pressure;
  report.x_tilt = input.x_tilt;
  report.y_tilt = input.y_tilt;
  report.twist = input.twist;
  static_assert(sizeof report == sizeof packet.report);
  std::memcpy(packet.report, &report, sizeof report);
  // Taken once the packet is complete and held until the send has returned, so pen packets go out
  // one at a time. The packet itself is local and needs no lock.
  std::lock_guard lock(g_stylus_lock);
  return send_report(__func__, HNVHIDBUS_IOCTL_STYLUS_DATA, packet,
                     L"hnvhidbuslib_driver_manager_ioctl_stylus_data failed. code : %d");
}

// The input already has the report's layout after the id, so it is copied as one block, one byte
// further on: t1_attr goes from byte 0 to 1, t2_attr from 6 to 7 and the contact count from 12 to
// 13.
int touch_input_handler(const HNVHIDBUSLIB_TOUCH_INPUT& input) {
  HNVHIDBUS_REPORT_PACKET packet{};
  packet.device_type = HNVHIDBUSLIB_INPUT_TYPE_TOUCH;
  packet.report[0] = 1;
  // 13 input bytes against 14 report bytes less the id; a field added to either record stops the
  // build here instead of shifting the contacts.
  static_assert(sizeof input == sizeof packet.report - 1);
  std::memcpy(packet.report + 1, &input, sizeof input);
  return send_report(__func__, HNVHIDBUS_IOCTL_TOUCH_DATA, packet,
                     L"hnvhidbuslib_driver_manager_ioctl_touch_data failed. code : %d");
}

int keyboard_input_handler(const HNVHIDBUSLIB_KEYBOARD_INPUT& input) {
  // The zero fill matters: with release_all set nothing is copied over it, and these zeros are the
  // report that is sent. The input's own report bytes are then ignored.
  HNVHIDBUS_KEYBOARD_PACKET packet{};
  packet.device_type = HNVHIDBUSLIB_INPUT_TYPE_KEYBOARD;
  // Release-all sends an empty report: every key and modifier up.
  if (input.release_all == 0) std::memcpy(&packet.report, input.report, sizeof packet.report);
  return send_report(__func__, HNVHIDBUS_IOCTL_KEYBOARD_DATA, packet,
                     L"hnvhidbuslib_driver_manager_ioctl_keyboard_data failed. code : %d");
}

bool type_matches(int type, int expected) {
  if (type == expected) return true;
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"hid input type mismatched. %d", type);
  return false;
}

// A null record has nothing to send; it is refused instead of read.
bool input_present(const void* input) {
  if (input != nullptr) return true;
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"data buffer is null. invalid parameter.");
  return false;
}

}  // namespace

HNVHIDBUSLIB_API int hnvhidbuslib_init() {
  auto manager = std::make_shared<DRIVER_MANAGER>();
  // The manager becomes current before the bus is opened, so a failed open has to withdraw it
  // again through the cleanup below.
  set_current_manager(manager);
  if (open_bus(*manager)) return HNVHIDBUSLIB_SUCCESS;
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"hnvhidbus driver open failed.");
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"hnvhidbuslib_driver_manager_init failed. code : %d",
             HNVHIDBUSLIB_ERROR_OPEN_FAILED);
  // Cleanup returns 0 even here, so its result is dropped and the open error is what the caller
  // gets.
  hnvhidbuslib_cleanup();
  return HNVHIDBUSLIB_ERROR_OPEN_FAILED;
}

// Returns 0 on every path, so the result does not tell whether there was anything to close. A
// repeated call finds no manager, logs that and changes nothing.
HNVHIDBUSLIB_API int hnvhidbuslib_cleanup() {
  const auto manager = current_manager();
  if (!manager) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"driver manager is null.");
    return 0;
  }
  // A missing handle is only logged; the manager is still withdrawn below, and the code in the log
  // line is not returned.
  if (manager->handle == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"device handle is null. invalid parameter");
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"hnvhidbus driver close failed. code : %d",
               HNVHIDBUSLIB_ERROR_OPEN_FAILED);
  }
  // The handle closes when the last transfer using it ends.
  set_current_manager(nullptr);
  return 0;
}

// The type is checked before the pointer, so a wrong type with a null record gives -6, not -7.
// Past both checks the result is that of the send, 0 on success.
HNVHIDBUSLIB_API int hnvhidbuslib_hid_transfer_stylus_input(int type, const HNVHIDBUSLIB_STYLUS_INPUT* input) {
  if (!type_matches(type, HNVHIDBUSLIB_INPUT_TYPE_STYLUS)) return HNVHIDBUSLIB_ERROR_TYPE_MISMATCH;
  if (!input_present(input)) return HNVHIDBUSLIB_ERROR_NULL_BUFFER;
  // Reads the record, so it has to stay below the null check.
  TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_HID,
             L"attr : 0x%02x, x : %u, y : %u, pressure : %u, twist : %u, x_tilt : %d, y_tilt : %d", input->attr,
             input->x_pos, input->y_pos, input->pressure, input->twist, input->x_tilt, input->y_tilt);
  const int result = stylus_input_handler(*input);
  if (result != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"stylus_input_handler failed. code : %d", result);
  return result;
}

HNVHIDBUSLIB_API int hnvhidbuslib_hid_transfer_touch_input(int type, const HNVHIDBUSLIB_TOUCH_INPUT* input) {
  if (!type_matches(type, HNVHIDBUSLIB_INPUT_TYPE_TOUCH)) return HNVHIDBUSLIB_ERROR_TYPE_MISMATCH;
  if (!input_present(input)) return HNVHIDBUSLIB_ERROR_NULL_BUFFER;
  TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_HID,
             L"t1 : 0x%02x %u (%u, %u), t2 : 0x%02x %u (%u, %u), count : %u", input->t1_attr, input->t1_contact_id,
             input->t1_x_pos, input->t1_y_pos, input->t2_attr, input->t2_contact_id, input->t2_x_pos,
             input->t2_y_pos, input->active_contact_cnt);
  const int result = touch_input_handler(*input);
  // A second line for the same failure: send_report has already logged the control code step, and
  // this one names the handler.
  if (result != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"touch_input_handler failed. code : %d", result);
  return result;
}

HNVHIDBUSLIB_API int hnvhidbuslib_hid_transfer_keyboard_input(int type, const HNVHIDBUSLIB_KEYBOARD_INPUT* input) {
  if (!type_matches(type, HNVHIDBUSLIB_INPUT_TYPE_KEYBOARD)) return HNVHIDBUSLIB_ERROR_TYPE_MISMATCH;
  if (!input_present(input)) return HNVHIDBUSLIB_ERROR_NULL_BUFFER;
  // Logs the record as received, even when release_all will blank it. Byte 1 is left out because
  // it is the reserved byte of the report.
  TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_HID, L"modifiers : 0x%02x, keys : %02x %02x %02x %02x %02x %02x, release_all : %u",
             input->report[0], input->report[2], input->report[3], input->report[4], input->report[5],
             input->report[6], input->report[7], input->release_all);
  const int result = keyboard_input_handler(*input);
  if (result != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"keyboard_input_handler failed. code : %d", result);
  return result;
}

// Needs no init, since the ranges are constants. The values are filled in by position, all
// minimums first and then all maximums in the same field order. Tilt and twist are in hundredths
// of a degree, so -9000 is -90 degrees and 36000 a full turn. They must agree with the ranges
// noted in the stylus report.
HNVHIDBUSLIB_API int hnvhidbuslib_hid_get_stylus_boundary_infomation(HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO* info) {
  if (info == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"data buffer is null. invalid parameter.");
    return HNVHIDBUSLIB_ERROR_NULL_BUFFER;
  }
  *info = {0, 0, 0, 0, -9000, -9000, 32767, 32767, 4095, 36000, 9000, 9000};
  return HNVHIDBUSLIB_SUCCESS;
}

// Here the values go in minimum and maximum pairs, unlike the pen's: contact id 1 to 255, x and y
// 0 to 32767, count 0 to 2. The top count matches the two contact slots of the touch report.
HNVHIDBUSLIB_API int hnvhidbuslib_hid_get_touch_boundary_infomation(HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO* info) {
  if (info == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"data buffer is null. invalid parameter.");
    return HNVHIDBUSLIB_ERROR_NULL_BUFFER;
  }
  *info = {1, 255, 0, 32767, 0, 32767, 0, 2};
  return HNVHIDBUSLIB_SUCCESS;
}
