// A capture file in the form Linux usbmon writes (pcap, link type
// LINKTYPE_USB_LINUX_MMAPPED): control transfers with their setup packets
// and interrupt-in transfers, each as a submission and its completion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::test {

class UsbmonCapture {
 public:
  UsbmonCapture();
  // A control transfer from the device: the 8-byte setup and the answer.
  void control_in(uint8_t device, const std::vector<uint8_t>& setup, const std::vector<uint8_t>& answer);
  // An interrupt-in transfer on endpoint 0x81 carrying `data`.
  void interrupt_in(uint8_t device, uint32_t requested, const std::vector<uint8_t>& data);
  bool write(const std::string& path) const;

 private:
  void packet(char type, uint8_t transfer_type, uint8_t endpoint, uint8_t device, const std::vector<uint8_t>* setup,
              uint32_t length, const std::vector<uint8_t>& data, int32_t interval);

  std::vector<uint8_t> bytes_;
  uint64_t urb_id_ = 0x1000;
  uint32_t time_usec_ = 0;
};

// A GET_DESCRIPTOR setup packet: standard request to the device, or to the
// interface for a HID report descriptor.
std::vector<uint8_t> get_descriptor_setup(uint8_t type, uint16_t length);

}  // namespace tvlx::test
