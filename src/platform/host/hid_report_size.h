// The length of a device's input report, read from its HID report
// descriptor: what the host's HID class side keeps of each transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvlx::host {

// Bytes of the (first) input report, its report id included; 0 when the
// descriptor declares no input or does not parse.
size_t hid_input_report_length(const std::vector<uint8_t>& descriptor);

}  // namespace tvlx::host
