#include "platform/devices/usb_devices.h"

#include <cctype>
#include <cstdlib>

#include "platform/files/file_io.h"
#include "platform/files/find_files.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxAttribute = 4096;  // sysfs gives every attribute a size of one page
constexpr size_t kMaxSerial = 126;

// An attribute file's first line.
std::string attribute(const std::string& path) {
  std::string text = read_file(path, kMaxAttribute).value_or("");
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::optional<std::string> hex_field(const std::string& path, size_t digits) {
  std::string text = attribute(path);
  if (text.size() != digits) return std::nullopt;
  for (auto& c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// A serial names the instance only when it is plain printable text without
// the separators of an instance id; else the device's place stands in.
std::string instance_suffix(const std::string& device_folder, const std::string& place) {
  const std::string serial = attribute(device_folder + "/serial");
  bool plain = !serial.empty() && serial.size() <= kMaxSerial;
  for (unsigned char c : serial) plain = plain && std::isgraph(c) && c != '\\' && c != '&';
  return plain ? serial : place;
}

}  // namespace

std::optional<std::vector<std::string>> usb_device_instance_ids() {
  const char* root = std::getenv("TVLX_SYSFS_ROOT");
  const std::string folder = std::string(root != nullptr && *root != '\0' ? root : "/sys") + "/bus/usb/devices";
  // sysfs lists its entries as links.
  const auto entries = find_files(folder, "*");
  if (!entries) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& entry : *entries) {
    const std::string path = folder + "/" + entry.name;
    const size_t colon = entry.name.find(':');
    if (colon == std::string::npos) {
      const auto vendor = hex_field(path + "/idVendor", 4);
      const auto product = hex_field(path + "/idProduct", 4);
      if (vendor && product)
        ids.push_back("USB\\VID_" + *vendor + "&PID_" + *product + "\\" + instance_suffix(path, entry.name));
      continue;
    }
    // An interface "<device>:<configuration>.<interface>" of a device beside it.
    const std::string device = folder + "/" + entry.name.substr(0, colon);
    const auto vendor = hex_field(device + "/idVendor", 4);
    const auto product = hex_field(device + "/idProduct", 4);
    const auto number = hex_field(path + "/bInterfaceNumber", 2);
    if (vendor && product && number)
      ids.push_back("USB\\VID_" + *vendor + "&PID_" + *product + "&MI_" + *number + "\\" +
                    instance_suffix(device, entry.name.substr(0, colon)) + "&00" + *number);
  }
  return ids;
}

}  // namespace tvlx::platform
