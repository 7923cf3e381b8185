/*
 * Drives the HID bus in two ways: through the client library's exports, resolved by name, and
 * through raw control codes on a handle to the bus interface. What the children received is read
 * back as text from the host's control channel and parsed into records, so a test can compare
 * bytes sent with bytes seen. Device nodes may come and go after a request has returned, so
 * callers poll the node count before going on.
 */
#include "hid_test_support.h"

#include <cstdlib>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/text/text.h"
#include "hid_client/hnvhidbus_contract.h"
#include "platform/devices/host_control.h"

namespace tvlx::test {

using namespace std::chrono_literals;

// The index is the child's serial minus one: serial 3 sits at index 2 and its instance ends in
// \03.
const char* const kChildInstances[3] = {"USB\\VID_1D02&PID_1712\\01", "USB\\VID_1D02&PID_1714\\02",
                                        "USB\\VID_1D02&PID_1715\\03"};

HidLibrary::HidLibrary() {
  // Set before dlopen, so the library finds this object's folder from its first code on. The
  // variable belongs to the whole process, and a later HidLibrary overwrites it.
  setenv("TVLX_FOLDER_PROGRAMDATA", program_data_.path().c_str(), 1);
  handle_ = dlopen(TVLX_HID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return;
  const auto resolve = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle_, name));
  };
  resolve(init, "hnvhidbuslib_init");
  resolve(cleanup, "hnvhidbuslib_cleanup");
  resolve(stylus, "hnvhidbuslib_hid_transfer_stylus_input");
  resolve(touch, "hnvhidbuslib_hid_transfer_touch_input");
  resolve(keyboard, "hnvhidbuslib_hid_transfer_keyboard_input");
  resolve(stylus_boundary, "hnvhidbuslib_hid_get_stylus_boundary_infomation");
  resolve(touch_boundary, "hnvhidbuslib_hid_get_touch_boundary_infomation");
}

HidLibrary::~HidLibrary() { unload(); }

// Clearing the handle makes a second call harmless, as when the destructor follows an explicit
// unload. The function pointers keep their old values and must not be called afterwards. The log
// folder is a member, so it outlives the destructor's dlclose.
void HidLibrary::unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

std::vector<std::string> HidLibrary::log_lines() const {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(program_data_.path(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text;
    // Joins byte pairs as little-endian UTF-16: 41 00 becomes U+0041. Text after the last CR LF is
    // left out of the result.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
      lines.push_back(text::utf16_to_utf8_lossy(text.substr(start, end - start)));
  }
  return lines;
}

std::vector<HidRecord> hid_records(const std::string& root) {
  std::vector<HidRecord> records;
  const auto text = platform::host_control_query(root, platform::HOST_CONTROL_HID_RECORDS);
  if (!text) return records;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    HidRecord r;
    std::string requested, hex;
    // A line holds instance, kind, decimal size and hex bytes, split by tabs. Without the first
    // three it is skipped; without the fourth the record stays, with no bytes.
    if (!std::getline(fields, r.instance, '\t') || !std::getline(fields, r.kind, '\t') ||
        !std::getline(fields, requested, '\t'))
      continue;
    std::getline(fields, hex, '\t');
    r.requested = static_cast<uint32_t>(std::stoul(requested));
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      r.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<HidRecord> hid_records_of(const std::string& root, const std::string& instance, const std::string& kind) {
  auto records = hid_records(root);
  std::erase_if(records, [&](const HidRecord& r) { return r.instance != instance || r.kind != kind; });
  return records;
}

size_t hid_node_count() {
  size_t count = 0;
  for (const auto& node : platform::host_device_nodes())
    if (!node.hardware_ids.empty() && node.hardware_ids[0].rfind("HID\\VID_1D02", 0) == 0) ++count;
  return count;
}

bool wait_for_hid_nodes(size_t count) {
  // Polls for an exact count, at least five seconds in all (1000 sleeps of 5 ms), so waiting for 2
  // after an unplug also proves the node has gone.
  for (int i = 0; i < 1000; ++i) {
    if (hid_node_count() == count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool HidBusHost::start() {
  const char* driver = std::getenv("TVLX_TEST_HID_DRIVER");  // see TVLX_TEST_HOST_EXE
  bus_instance_ = host_.install("Tavolinex_vhidbus", driver != nullptr ? driver : TVLX_HID_DRIVER,
                                "root\\Tavolinex_vhidbus",
                                "Tavolinex Virtual HID Bus", "wdm");
  // Each step runs only if the one before succeeded; the last waits for the nodes of all three
  // children.
  return !bus_instance_.empty() && host_.start() && wait_for_hid_nodes(3);
}

platform::DeviceHandle open_bus() {
  const auto paths = platform::device_interface_paths(GUID_DEVINTERFACE_HNVHIDBUS);
  // Anything but exactly one bus interface gives null, so a request cannot land on another bus.
  return paths.size() == 1 ? platform::device_open(paths[0]) : nullptr;
}

platform::NtStatus bus_request(platform::DeviceHandle bus, uint32_t code, const std::vector<uint8_t>& input) {
  return platform::device_io_control(bus, code, input.data(), static_cast<uint32_t>(input.size()), nullptr, 0)
      .status;
}

std::vector<uint8_t> u32_bytes(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<uint8_t> plugin_record(uint32_t serial, uint32_t type, const std::u16string& hardware_id,
                                   const std::u16string& description) {
  HNVHIDBUS_PLUGIN_RECORD record{};
  record.serial_number = serial;
  record.device_type = type;
  std::copy(hardware_id.begin(), hardware_id.end(), record.hardware_ids);
  // Lengths are in bytes and count two terminating zeros, which the zeroed record already
  // supplies: 21 characters give (21 + 2) * 2 = 46. The copies check no bounds, so each string and
  // its zeros must fit its array.
  record.hardware_ids_length = static_cast<uint32_t>((hardware_id.size() + 2) * 2);
  const std::u16string compatible = u"USB\\CLASS_03&SUBCLASS_00&PROT_00";
  std::copy(compatible.begin(), compatible.end(), record.compatible_ids);
  record.compatible_ids_length = static_cast<uint32_t>((compatible.size() + 2) * 2);
  std::copy(description.begin(), description.end(), record.description);
  record.description_length = static_cast<uint32_t>((description.size() + 2) * 2);
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

bool set_reading(const std::string& root, uint32_t serial, bool reading) {
  // The argument is the serial and a flag: "2 0" stops child 2.
  return platform::host_control_query(root, platform::HOST_CONTROL_HID_READING,
                                      std::to_string(serial) + (reading ? " 1" : " 0"))
      .has_value();
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

}  // namespace tvlx::test
