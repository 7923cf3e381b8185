/*
 * Builds a pcap capture of USB traffic in memory, in the layout of Linux usbmon. The constructor
 * writes the file header, then each transfer appends a submission and a completion that share one
 * id, which is how a reader pairs them. Time is a counter that moves one microsecond per packet,
 * so order is kept without a clock.
 */
#include "usbmon_capture.h"

#include <cstring>
#include <fstream>

namespace tvlx::test {
namespace {

constexpr uint32_t kLinkTypeUsbLinuxMmapped = 220;
constexpr uint16_t kBus = 1;

#pragma pack(push, 1)
struct UsbmonHeader {
  uint64_t id;
  uint8_t type;           // 'S' submission, 'C' completion
  uint8_t transfer_type;  // 1 interrupt, 2 control
  uint8_t endpoint;       // bit 7: in
  uint8_t device;
  uint16_t bus;
  char setup_flag;  // 0: setup present
  char data_flag;   // 0: data present
  int64_t ts_sec;
  int32_t ts_usec;
  int32_t status;
  uint32_t length;
  uint32_t captured;
  uint8_t setup[8];
  int32_t interval;
  int32_t start_frame;
  uint32_t transfer_flags;
  uint32_t descriptors;
};
#pragma pack(pop)
// The fields before ts_sec take 8 + 4 + 2 + 2 = 16 bytes. Readers of this link type expect exactly
// 64 bytes before the data, so padding or a changed field would shift everything after it.
static_assert(sizeof(UsbmonHeader) == 64);
static_assert(offsetof(UsbmonHeader, ts_sec) == 16);
static_assert(offsetof(UsbmonHeader, setup) == 40);

// Writes the value as it lies in memory, so T sets the field's width: the constructor names it
// because a bare 2 would take four bytes.
template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

}  // namespace

UsbmonCapture::UsbmonCapture() {
  append<uint32_t>(bytes_, 0xA1B2C3D4);  // microsecond pcap, written little-endian
  append<uint16_t>(bytes_, 2);
  append<uint16_t>(bytes_, 4);
  append<int32_t>(bytes_, 0);
  append<uint32_t>(bytes_, 0);
  append<uint32_t>(bytes_, 65535);
  append<uint32_t>(bytes_, kLinkTypeUsbLinuxMmapped);
}

void UsbmonCapture::packet(char type, uint8_t transfer_type, uint8_t endpoint, uint8_t device,
                           const std::vector<uint8_t>* setup, uint32_t length, const std::vector<uint8_t>& data,
                           int32_t interval) {
  UsbmonHeader header{};
  header.id = urb_id_;
  header.type = static_cast<uint8_t>(type);
  header.transfer_type = transfer_type;
  header.endpoint = endpoint;
  header.device = device;
  header.bus = kBus;
  header.setup_flag = setup != nullptr ? 0 : '-';
  header.data_flag = data.empty() ? '<' : 0;
  header.ts_usec = static_cast<int32_t>(time_usec_);
  header.length = length;
  header.captured = static_cast<uint32_t>(data.size());
  if (setup != nullptr) std::memcpy(header.setup, setup->data(), std::min<size_t>(8, setup->size()));
  header.interval = interval;
  const uint32_t size = static_cast<uint32_t>(sizeof header + data.size());
  append<uint32_t>(bytes_, 0);
  // The header above took the same time; the counter moves on only here, so both stamps of a
  // packet agree.
  append<uint32_t>(bytes_, time_usec_++);
  append<uint32_t>(bytes_, size);
  append<uint32_t>(bytes_, size);
  append(bytes_, header);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void UsbmonCapture::control_in(uint8_t device, const std::vector<uint8_t>& setup, const std::vector<uint8_t>& answer) {
  // The requested size is the setup's last two bytes, low byte first: 12 00 gives 18.
  const uint32_t requested = setup.size() >= 8 ? static_cast<uint32_t>(setup[6] | (setup[7] << 8)) : 0;
  packet('S', 2, 0x80, device, &setup, requested, {}, 0);
  packet('C', 2, 0x80, device, nullptr, static_cast<uint32_t>(answer.size()), answer, 0);
  ++urb_id_;
}

void UsbmonCapture::interrupt_in(uint8_t device, uint32_t requested, const std::vector<uint8_t>& data) {
  packet('S', 1, 0x81, device, nullptr, requested, {}, 10);
  packet('C', 1, 0x81, device, nullptr, static_cast<uint32_t>(data.size()), data, 10);
  ++urb_id_;
}

bool UsbmonCapture::write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> get_descriptor_setup(uint8_t type, uint16_t length) {
  // A report descriptor (0x22) is asked of the interface, the others of the device. The type is
  // the high byte of wValue, and a length of 300 ends the setup with 2C 01.
  const uint8_t recipient = type == 0x22 ? 0x81 : 0x80;
  return {recipient, 0x06, 0x00, type, 0x00, 0x00, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
}

}  // namespace tvlx::test
