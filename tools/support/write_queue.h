// Writes byte blocks to a connection one after another, each whole, from
// the connection's I/O thread. `Connection` has `socket`, `output` (a deque
// of byte vectors) and `closed`; `on_error` runs when a write fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/write.hpp>

namespace tvlx::tools {

template <typename Connection, typename OnError>
void write_next(const std::shared_ptr<Connection>& c, OnError on_error) {
  boost::asio::async_write(c->socket, boost::asio::buffer(c->output.front()),
                           [c, on_error](boost::system::error_code ec, size_t) {
                             if (ec) {
                               on_error(c);
                               return;
                             }
                             c->output.pop_front();
                             if (!c->output.empty()) write_next(c, on_error);
                           });
}

template <typename Connection, typename OnError>
void queue_write(const std::shared_ptr<Connection>& c, std::vector<uint8_t> bytes, OnError on_error) {
  if (c->closed) return;
  c->output.push_back(std::move(bytes));
  if (c->output.size() == 1) write_next(c, on_error);
}

}  // namespace tvlx::tools
