/*
 * Turns command-line address texts into asio endpoints or a socket path; parse_listen_address
 * handles the "unix:" form itself and leaves the rest to parse_tcp_endpoint.
 */
#include "tools/support/endpoint_text.h"

#include <charconv>

namespace tvlx::tools {

std::optional<boost::asio::ip::tcp::endpoint> parse_tcp_endpoint(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(text.substr(0, colon), ec);
  if (ec) return std::nullopt;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, err] = std::from_chars(first, last, port);
  // `end != last` refuses trailing text such as "80x", and the upper bound keeps the cast to 16
  // bits from wrapping: 65536 would become 0.
  if (err != std::errc() || end != last || first == last || port > 65535) return std::nullopt;
  return boost::asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port));
}

std::optional<ListenAddress> parse_listen_address(const std::string& text) {
  ListenAddress address;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (text.rfind("unix:", 0) == 0) {
    address.unix_path = text.substr(5);
    if (address.unix_path.empty()) return std::nullopt;
    return address;
  }
  const auto tcp = parse_tcp_endpoint(text);
  if (!tcp) return std::nullopt;
  address.tcp = *tcp;
  return address;
}

}  // namespace tvlx::tools
