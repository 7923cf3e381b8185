// The property-list payloads of usbmux packets: the requests the PC sends
// (Listen, Connect), the daemon's replies and events (Result, Attached,
// Detached), and typed reads of a parsed dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/plist/plist.h"

// What the daemon tells about an attached device (its Properties).
struct TvlxUsbmuxDevice {
  uint32_t device_id = 0;
  uint32_t product_id = 0;
  uint32_t location_id = 0;
  std::string serial_number;
};

std::vector<char> tvlx_usbmux_listen_payload(const std::string& bundle_id);
// `port` in host order; it is written as the daemon reads it (bytes swapped).
std::vector<char> tvlx_usbmux_connect_payload(const std::string& bundle_id, uint32_t device_id,
                                              uint16_t port);
std::vector<char> tvlx_usbmux_result_payload(int64_t number);
std::vector<char> tvlx_usbmux_attached_payload(const TvlxUsbmuxDevice& device);
std::vector<char> tvlx_usbmux_detached_payload(uint32_t device_id);

// Parses a payload whose root must be a dictionary. False with a reason in
// `error` when it is not a property list or its root is something else.
bool tvlx_usbmux_parse(const uint8_t* payload, size_t size, Plist::dictionary_type& out,
                       std::string& error);

// Typed reads: false when the key is absent; boost::bad_any_cast when the
// value is of another kind (an integer must also fit 32 bits).
bool tvlx_usbmux_find_integer(const Plist::dictionary_type& dict, const char* key, int64_t& out);
bool tvlx_usbmux_find_u32(const Plist::dictionary_type& dict, const char* key, uint32_t& out);
bool tvlx_usbmux_find_string(const Plist::dictionary_type& dict, const char* key, std::string& out);
const Plist::dictionary_type* tvlx_usbmux_find_dictionary(const Plist::dictionary_type& dict,
                                                         const char* key);
