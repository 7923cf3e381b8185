// The HID class driver's part above one child of a bus, played by the host:
// it reads the device, configuration and report descriptors, selects the
// configuration, reads a feature report when the device declares one, and
// keeps two interrupt-in transfers armed. Every transfer is recorded so a
// test can see what the child answered (descriptors, the pipe it chose, its
// capabilities), which input reports it delivered and which transfers the
// bus cancelled.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/framework/wdm_layer.h"

namespace tvlx::host {

struct HostIrp;

// Lower-case hexadecimal text of the bytes, as the test interface shows them.
std::string hex_text(const uint8_t* bytes, size_t length);

// Bits of every input report a report descriptor declares (the largest
// report id wins; report ids count as one byte). Zero when it declares none
// or does not parse.
uint32_t hid_input_report_bytes(const uint8_t* descriptor, size_t length);

class HidClassPlayer : public std::enable_shared_from_this<HidClassPlayer> {
 public:
  static constexpr size_t kArmed = 2;
  static constexpr size_t kKeptReports = 256;

  HidClassPlayer(wdm::DEVICE_OBJECT* child, std::string instance_id);

  // The class driver's start on a started child; false when it does not
  // answer as a USB HID device.
  bool start();
  // Arms transfers up to two while reading.
  void arm();
  // Stops or resumes re-arming (a reader that stops reading).
  void set_reading(bool reading);
  // The child is going away: nothing is armed again.
  void retire();

  // A record of the system's own (the child's capabilities).
  void note(const std::string& kind, std::vector<uint8_t> bytes);

  // One line per transfer: instance (with " (removed)" once retired), kind,
  // requested length, hex bytes.
  std::string records_text() const;
  // The description of its HID collection, from the top-level usage.
  std::string collection_description() const;

 private:
  struct Record {
    std::string kind;
    uint32_t requested;
    std::vector<uint8_t> bytes;
  };

  bool descriptor_request(uint16_t function, uint8_t type, uint32_t length, std::vector<uint8_t>* out);
  bool select_configuration(const std::vector<uint8_t>& configuration);
  void read_feature_report();
  void send_transfer();
  void transfer_done(HostIrp& irp);
  void record(Record entry);

  wdm::DEVICE_OBJECT* child_;
  std::string instance_id_;
  std::vector<uint8_t> report_descriptor_;
  uint32_t input_length_ = 0;
  void* pipe_ = nullptr;

  mutable std::mutex lock_;
  bool reading_ = true;
  bool retired_ = false;
  size_t armed_ = 0;
  std::vector<Record> enumeration_;
  std::deque<Record> inputs_;
};

}  // namespace tvlx::host
