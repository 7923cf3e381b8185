/*
 * Chooses the daemon's address by starting from the default and letting the environment's text
 * overwrite it. Parsing writes its output only once the text has proved valid, and the fallback
 * depends on that.
 */
#include "platform/net/usbmux_address.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

namespace tvlx::platform {

bool parse_usbmux_address(const std::string& text, UsbmuxAddress& out) {
  if (text.rfind("unix:", 0) == 0) {
    if (text.size() == 5) return false;
    out = UsbmuxAddress{};
    out.unix_path = text.substr(5);
    return true;
  }
  // The last colon separates the port, so "::1:27015" gives host "::1".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, err] = std::from_chars(first, last, port);
  // from_chars must consume everything after the colon: "host:80x" fails, as do an empty port, 0
  // and 65536.
  if (err != std::errc() || end != last || first == last || port == 0 || port > 65535) return false;
  out = UsbmuxAddress{};
  out.host = text.substr(0, colon);
  out.port = static_cast<uint16_t>(port);
  return true;
}

UsbmuxAddress default_usbmux_address(const std::string& debian_socket) {
  UsbmuxAddress address;
  struct stat st {};
  if (::stat(debian_socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) address.unix_path = debian_socket;
  return address;
}

UsbmuxAddress usbmux_address() {
  UsbmuxAddress address = default_usbmux_address(kDebianUsbmuxSocket);
  const char* text = std::getenv("TVLX_USBMUX_ADDRESS");
  // The result can be ignored: on failure the address still holds the default.
  if (text != nullptr) parse_usbmux_address(text, address);
  return address;
}

}  // namespace tvlx::platform
