// Where the usbmux daemon is reached: Apple Mobile Device Service listens on
// 127.0.0.1:27015; TVLX_USBMUX_ADDRESS may name another "host:port" or a
// local socket as "unix:PATH" (Debian's usbmuxd: unix:/var/run/usbmuxd).
#pragma once

#include <cstdint>
#include <string>

namespace tvlx::platform {

struct UsbmuxAddress {
  std::string unix_path;  // set for a local socket
  std::string host = "127.0.0.1";
  uint16_t port = 27015;
};

// The address from the environment, or the default when it is unset or
// does not parse.
UsbmuxAddress usbmux_address();
// Parses "host:port" or "unix:PATH"; false when the text is neither.
bool parse_usbmux_address(const std::string& text, UsbmuxAddress& out);

}  // namespace tvlx::platform
