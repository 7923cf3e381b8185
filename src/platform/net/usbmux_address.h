// Where the usbmux daemon is reached: TVLX_USBMUX_ADDRESS names a
// "host:port" or a local socket as "unix:PATH"; unset, Debian's usbmuxd
// socket when it exists (a path only root can create), else Apple Mobile
// Device Service's 127.0.0.1:27015.
#pragma once

#include <cstdint>
#include <string>

namespace tvlx::platform {

struct UsbmuxAddress {
  std::string unix_path;  // set for a local socket
  std::string host = "127.0.0.1";
  uint16_t port = 27015;
};

constexpr char kDebianUsbmuxSocket[] = "/var/run/usbmuxd";

// The address from the environment, or the default when it is unset or
// does not parse.
UsbmuxAddress usbmux_address();
// The default: `debian_socket` when a socket is there, else the TCP port.
UsbmuxAddress default_usbmux_address(const std::string& debian_socket);
// Parses "host:port" or "unix:PATH"; false when the text is neither.
bool parse_usbmux_address(const std::string& text, UsbmuxAddress& out);

}  // namespace tvlx::platform
