// What the HID bus tests share: the client library loaded by path as the
// core loads it, a private host running the bus driver, and the transfers
// the host's HID class driver recorded for each child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hid_client/hnvhidbuslib.h"
#include "host_fixture.h"
#include "platform/devices/device_io.h"

namespace tvlx::test {

// The library loaded with dlopen and its seven exports resolved by name.
// Its log goes to a temporary ProgramData folder.
class HidLibrary {
 public:
  HidLibrary();
  ~HidLibrary();
  bool loaded() const { return handle_ != nullptr; }
  // Unloads it (its logger writes everything out first).
  void unload();
  // The lines of its log file, as UTF-8.
  std::vector<std::string> log_lines() const;

  decltype(&hnvhidbuslib_init) init = nullptr;
  decltype(&hnvhidbuslib_cleanup) cleanup = nullptr;
  decltype(&hnvhidbuslib_hid_transfer_stylus_input) stylus = nullptr;
  decltype(&hnvhidbuslib_hid_transfer_touch_input) touch = nullptr;
  decltype(&hnvhidbuslib_hid_transfer_keyboard_input) keyboard = nullptr;
  decltype(&hnvhidbuslib_hid_get_stylus_boundary_infomation) stylus_boundary = nullptr;
  decltype(&hnvhidbuslib_hid_get_touch_boundary_infomation) touch_boundary = nullptr;

 private:
  TempFolder program_data_;
  void* handle_ = nullptr;
};

// One transfer the HID class driver saw on a child.
struct HidRecord {
  std::string instance;  // e.g. USB\VID_1D02&PID_1715\03
  std::string kind;      // descriptor-01, descriptor-02, descriptor-22, feature, input
  uint32_t requested = 0;
  std::vector<uint8_t> bytes;
};

std::vector<HidRecord> hid_records(const std::string& root);
std::vector<HidRecord> hid_records_of(const std::string& root, const std::string& instance, const std::string& kind);

// A private host with the bus driver installed and started, its three
// children enumerated and read.
class HidBusHost {
 public:
  HidBusHost() = default;
  // False when the host does not start or the children do not appear.
  bool start();
  const std::string& root() const { return host_.root(); }
  PrivateHost& host() { return host_; }
  const std::string& bus_instance() const { return bus_instance_; }

 private:
  PrivateHost host_;
  std::string bus_instance_;
};

extern const char* const kChildInstances[3];  // keyboard, touch, pen

// Waits (bounded) until the device tree has this many HID collections.
bool wait_for_hid_nodes(size_t count);
size_t hid_node_count();

// Opens the bus interface directly, for the control codes the library never sends.
platform::DeviceHandle open_bus();
platform::NtStatus bus_request(platform::DeviceHandle bus, uint32_t code, const std::vector<uint8_t>& input);
std::vector<uint8_t> u32_bytes(uint32_t value);
std::vector<uint8_t> plugin_record(uint32_t serial, uint32_t type, const std::u16string& hardware_id,
                                   const std::u16string& description);

// The host's HID class driver stops or resumes reading one child.
bool set_reading(const std::string& root, uint32_t serial, bool reading);

std::string to_hex(const std::vector<uint8_t>& bytes);

}  // namespace tvlx::test
