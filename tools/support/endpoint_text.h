// "host:port" and "unix:PATH" texts of the tools' command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace tvlx::tools {

// A numeric IPv4 "a.b.c.d:port"; nothing when the text is not one.
std::optional<boost::asio::ip::tcp::endpoint> parse_tcp_endpoint(const std::string& text);

struct ListenAddress {
  std::string unix_path;  // set for "unix:PATH"
  boost::asio::ip::tcp::endpoint tcp;
};
std::optional<ListenAddress> parse_listen_address(const std::string& text);

}  // namespace tvlx::tools
