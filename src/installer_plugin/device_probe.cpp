#include "installer_plugin/device_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system/debug_output.h"
#include "platform/devices/usb_devices.h"

namespace {

// The NSIS strings the installer gives us are at most this long; a larger
// size cannot be real and is cut.
constexpr int kMaxStringSize = 1 << 16;

const std::vector<std::string>& apple_mobile_device_ids() {
  static const std::vector<std::string> ids = [] {
    const char* products[] = {"1290", "1291", "1292", "1293", "1294", "1297", "1299", "129a", "129c",
                              "129d", "129e", "129f", "12a0", "12a1", "12a2", "12a3", "12a4", "12a5",
                              "12a6", "12a7", "12a8", "12a9", "12aa", "12ab", "12ac"};
    std::vector<std::string> list;
    for (const char* product : products) {
      std::string id = std::string("USB\\VID_05ac&PID_") + product;
      for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      list.push_back(id);
    }
    return list;
  }();
  return ids;
}

int apple_device_present() {
  const auto instances = tvlx::platform::usb_device_instance_ids();
  if (!instances) {
    tvlx::platform::debug_output(L"NSIS_DEVICE_PROBE SetupDiGetClassDevs(USB) error.");
    return 0;
  }
  for (std::string instance : *instances) {
    for (auto& c : instance) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& id : apple_mobile_device_ids())
      if (instance.find(id) != std::string::npos) return 1;
  }
  return 0;
}

// Pushes the text as the installer's own pushes do: a zero-filled entry of
// string_size characters, the text cut to fit with its terminator kept.
void push_string(nsis::stack_t** stacktop, int string_size, const std::u16string& text) {
  if (stacktop == nullptr) return;
  const size_t chars = static_cast<size_t>(std::clamp(string_size, 1, kMaxStringSize));
  auto* entry = static_cast<nsis::stack_t*>(std::calloc(1, nsis::stack_entry_size(chars)));
  if (entry == nullptr) return;
  std::copy_n(text.begin(), std::min(text.size(), chars - 1), entry->text);
  entry->next = *stacktop;
  *stacktop = entry;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void NSISIsAppleMobileDeviceConnected(
    void* parent, int string_size, char16_t* variables, nsis::stack_t** stacktop, nsis::extra_parameters* extra) {
  const int answer = apple_device_present();
  push_string(stacktop, string_size, answer == 1 ? u"1" : u"0");
}
