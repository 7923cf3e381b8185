/*
 * Builds usbmux messages as dictionaries and serializes them through write(), and reads them back
 * in two steps. tvlx_usbmux_parse turns bytes into a dictionary and reports failure as false with
 * a text. The find functions then pick out single values, returning false or null for an absent
 * key but throwing on a wrong type, so their callers need a handler for boost::bad_any_cast.
 * Values sit in boost::any, which makes the exact C++ type stored matter on both sides.
 */
#include "common/usbmux/usbmux_plist.h"

#include <stdexcept>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "common/usbmux/usbmux_packet.h"

namespace {

constexpr const char* kClientVersion = "client verstion string";
constexpr const char* kProgName = "Tavolinex";

std::vector<char> write(const Plist::dictionary_type& dict) {
  std::vector<char> out;
  Plist::writePlistToBuffer(out, boost::any(dict));
  return out;
}

Plist::dictionary_type request(const std::string& bundle_id, const char* message_type) {
  // Literals are wrapped in std::string because boost::any would otherwise hold a const char*,
  // which a cast to std::string does not match.
  return {{"BundleID", bundle_id},
          {"ClientVersionString", std::string(kClientVersion)},
          {"MessageType", std::string(message_type)},
          {"ProgName", std::string(kProgName)}};
}

}  // namespace

std::vector<char> tvlx_usbmux_listen_payload(const std::string& bundle_id) {
  return write(request(bundle_id, "Listen"));
}

std::vector<char> tvlx_usbmux_connect_payload(const std::string& bundle_id, uint32_t device_id,
                                              uint16_t port) {
  Plist::dictionary_type dict = request(bundle_id, "Connect");
  // Integers are widened to int64_t, the one integer type tvlx_usbmux_find_integer casts to.
  dict["DeviceID"] = int64_t{device_id};
  // Port 53112 is 0xCF78, so the number written is 0x78CF, 30927.
  dict["PortNumber"] = int64_t{tvlx_usbmux_port_to_wire(port)};
  return write(dict);
}

std::vector<char> tvlx_usbmux_result_payload(int64_t number) {
  return write({{"MessageType", std::string("Result")}, {"Number", number}});
}

std::vector<char> tvlx_usbmux_attached_payload(const TvlxUsbmuxDevice& device) {
  const Plist::dictionary_type properties{{"ConnectionType", std::string("USB")},
                                          {"DeviceID", int64_t{device.device_id}},
                                          {"LocationID", int64_t{device.location_id}},
                                          {"ProductID", int64_t{device.product_id}},
                                          {"SerialNumber", device.serial_number}};
  // The device id appears twice, at the top level and inside Properties.
  return write({{"DeviceID", int64_t{device.device_id}},
                {"MessageType", std::string("Attached")},
                {"Properties", properties}});
}

std::vector<char> tvlx_usbmux_detached_payload(uint32_t device_id) {
  return write({{"DeviceID", int64_t{device_id}}, {"MessageType", std::string("Detached")}});
}

bool tvlx_usbmux_parse(const uint8_t* payload, size_t size, Plist::dictionary_type& out,
                       std::string& error) {
  try {
    Plist::readPlistDictionary(reinterpret_cast<const char*>(payload), static_cast<int64_t>(size), out);
    return true;
  } catch (const boost::bad_any_cast&) {
    error = "the root is not a dictionary";
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

bool tvlx_usbmux_find_integer(const Plist::dictionary_type& dict, const char* key, int64_t& out) {
  const auto it = dict.find(key);
  if (it == dict.end()) return false;
  // any_cast does not convert between types: a value held as a string or a 32-bit integer throws
  // here, and out keeps its old value.
  out = boost::any_cast<int64_t>(it->second);
  return true;
}

bool tvlx_usbmux_find_u32(const Plist::dictionary_type& dict, const char* key, uint32_t& out) {
  int64_t value = 0;
  if (!tvlx_usbmux_find_integer(dict, key, value)) return false;
  // A value such as -1 or 4294967296 would change silently in the cast below, so it is treated
  // like a wrong type.
  if (value < 0 || value > int64_t{UINT32_MAX}) throw boost::bad_any_cast();
  out = static_cast<uint32_t>(value);
  return true;
}

bool tvlx_usbmux_find_string(const Plist::dictionary_type& dict, const char* key, std::string& out) {
  const auto it = dict.find(key);
  if (it == dict.end()) return false;
  out = boost::any_cast<const std::string&>(it->second);
  return true;
}

const Plist::dictionary_type* tvlx_usbmux_find_dictionary(const Plist::dictionary_type& dict,
                                                         const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end()) return nullptr;
  // Points into dict itself, so the result must not outlive dict or the removal of that entry.
  return &boost::any_cast<const Plist::dictionary_type&>(it->second);
}
