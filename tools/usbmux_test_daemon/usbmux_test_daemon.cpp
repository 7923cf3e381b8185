/*
 * Plays the daemon side of the usbmux protocol on a Unix socket or TCP port, in front of simulated
 * devices whose apps are reached over TCP. One I/O thread runs the sockets and owns the client
 * list, so public calls that act on clients post their work to it; the device tables and test
 * records are shared with other threads under a mutex. A client's packets go from read() to
 * on_request(): Listen subscribes it to attach and detach notices, and a successful Connect turns
 * it into a byte pipe run by to_device() and from_device(). start() comes first, and join()
 * returns only after stop() has let the thread finish.
 */
#include "tools/usbmux_test_daemon/usbmux_test_daemon.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "common/tablet_protocol/tablet_ids.h"
#include "common/usbmux/usbmux_packet.h"
#include "tools/support/write_queue.h"

namespace tvlx::usbmuxd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using generic_stream = asio::generic::stream_protocol;

// One client of the daemon: usbmux packets until a Connect succeeds, then a
// plain byte pipe to the device's app.
struct Client : std::enable_shared_from_this<Client> {
  Client(generic_stream::socket s, asio::io_context& io) : socket(std::move(s)), device_socket(io) {}
  generic_stream::socket socket;
  tcp::socket device_socket;
  // Bytes received but not yet decoded, as a packet may arrive in several pieces.
  std::vector<uint8_t> input;
  uint8_t chunk[16384];
  uint8_t device_chunk[16384];
  std::deque<std::vector<uint8_t>> output;
  bool listening = false;
  // Set once the device connection is up; from then on read() forwards bytes without decoding
  // them.
  bool spliced = false;
  bool closed = false;
  uint32_t device_id = 0;

  // May be called repeatedly, since the handlers of both directions can each report a failure.
  // Closing both sockets cancels what is pending on them, and those handlers then let go of the
  // client. Errors are ignored because the device socket may never have been opened.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    socket.shutdown(generic_stream::socket::shutdown_both, ec);
    socket.close(ec);
    device_socket.shutdown(tcp::socket::shutdown_both, ec);
    device_socket.close(ec);
  }
};

// Held by shared_ptr, so posted work and socket handlers can keep it alive. io is declared before
// work and acceptor because both are built from it.
struct UsbmuxTestDaemon::Impl : std::enable_shared_from_this<UsbmuxTestDaemon::Impl> {
  explicit Impl(tools::ListenAddress a) : work(asio::make_work_guard(io)), acceptor(io), address(std::move(a)) {}

  asio::io_context io;
  std::atomic<bool> stopping{false};
  // Keeps io.run() from returning when nothing is pending, until stop() resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  asio::basic_socket_acceptor<generic_stream> acceptor;
  tools::ListenAddress address;

  // I/O thread only.
  std::vector<std::weak_ptr<Client>> clients;

  mutable std::mutex mu;  // what other threads read
  std::map<uint32_t, SimulatedDevice> devices;
  // Whether each device is plugged in at the moment; a device stays in the table above after a
  // detach, so it can be attached again.
  std::map<uint32_t, bool> attached;
  bool close_on_detach = true;
  int listens = 0;
  std::vector<ConnectRecord> connect_records;

  // Accepts one client and then rearms itself. Closing the acceptor in stop() completes the wait
  // with an error, which ends the chain.
  void accept() {
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, generic_stream::socket s) {
      if (ec) return;
      auto c = std::make_shared<Client>(std::move(s), self->io);
      // The list holds weak references: a client lives as long as a pending handler holds it, and
      // each_client() drops the dead entries.
      self->clients.push_back(c);
      self->read(c);
      self->accept();
    });
  }

  // Starts one read; the path its handler takes decides when the next one starts. There must not
  // be two at a time, as they would share the chunk buffer.
  void read(const std::shared_ptr<Client>& c) {
    c->socket.async_read_some(asio::buffer(c->chunk), [self = shared_from_this(), c](boost::system::error_code ec,
                                                                                     size_t n) {
      if (ec || c->closed) {
        c->close();
        return;
      }
      if (c->spliced) {
        // No read() here: to_device() starts the next one when its write is done.
        self->to_device(c, std::vector<uint8_t>(c->chunk, c->chunk + n));
        return;
      }
      c->input.insert(c->input.end(), c->chunk, c->chunk + n);
      TvlxUsbmuxPacket p;
      const auto verdict = tvlx_usbmux_decode(c->input.data(), c->input.size(), p);
      if (verdict == TvlxUsbmuxDecode::malformed) {
        c->close();
        return;
      }
      if (verdict == TvlxUsbmuxDecode::need_more) {
        self->read(c);
        return;
      }
      const TVLX_USBMUX_HEADER header = p.header;
      Plist::dictionary_type dict;
      std::string error;
      // Parsed before the erase below, which removes the packet's bytes from the input buffer.
      const bool parsed = tvlx_usbmux_parse(p.payload, p.payload_size, dict, error);
      c->input.erase(c->input.begin(), c->input.begin() + static_cast<std::ptrdiff_t>(p.consumed));
      // One request at a time: the next read starts once this one is answered.
      self->on_request(c, header.tag, parsed ? &dict : nullptr);
    });
  }

  void send(const std::shared_ptr<Client>& c, uint32_t tag, const std::vector<char>& payload) {
    write(c, tvlx_usbmux_encode(TVLX_USBMUX_TYPE_PLIST, tag, payload.data(), payload.size()));
  }

  void write(const std::shared_ptr<Client>& c, std::vector<uint8_t> bytes) {
    tools::queue_write(c, std::move(bytes), [](const std::shared_ptr<Client>& failed) { failed->close(); });
  }

  // A payload that could not be parsed comes in as a null dict and leaves the type empty, as does
  // a MessageType of the wrong kind; both end at the bad-command answer. A type of "Connect"
  // therefore implies that dict is not null.
  void on_request(const std::shared_ptr<Client>& c, uint32_t tag, const Plist::dictionary_type* dict) {
    std::string type;
    try {
      if (dict != nullptr) tvlx_usbmux_find_string(*dict, "MessageType", type);
    } catch (const boost::bad_any_cast&) {
    }
    if (type == "Listen") {
      c->listening = true;
      // The devices are copied under the lock and sent after it is released. announce() changes
      // the attached state on this same thread, so no change can slip in between this snapshot and
      // the notices below.
      std::vector<TvlxUsbmuxDevice> present;
      {
        std::lock_guard<std::mutex> lock(mu);
        ++listens;
        for (const auto& [id, d] : devices)
          if (attached[id]) present.push_back(d.properties);
      }
      // The result carries the tag of the request; the notices that follow, like those from
      // announce(), carry tag 0 because they answer no request.
      send(c, tag, tvlx_usbmux_result_payload(kResultOk));
      for (const auto& d : present) send(c, 0, tvlx_usbmux_attached_payload(d));
      read(c);  // a listener may still send; nothing it sends changes anything
      return;
    }
    if (type == "Connect") {
      on_connect(c, tag, *dict);
      return;
    }
    send(c, tag, tvlx_usbmux_result_payload(kResultBadCommand));
    read(c);
  }

  // Looks up the device, connects to its app and, on success, starts the byte pipe. A missing or
  // wrongly typed DeviceID or PortNumber is answered like an unknown or detached device, with
  // kResultBadDevice.
  void on_connect(const std::shared_ptr<Client>& c, uint32_t tag, const Plist::dictionary_type& dict) {
    uint32_t device_id = 0;
    int64_t wire_port = 0;
    bool ok = false;
    try {
      ok = tvlx_usbmux_find_u32(dict, "DeviceID", device_id) && tvlx_usbmux_find_integer(dict, "PortNumber", wire_port);
    } catch (const boost::bad_any_cast&) {
    }
    const uint16_t port = tvlx_usbmux_port_from_wire(static_cast<uint16_t>(wire_port));
    SimulatedDevice device;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      const auto it = devices.find(device_id);
      known = ok && it != devices.end() && attached[device_id];
      if (known) device = it->second;
    }
    if (!known) {
      answer_connect(c, tag, device_id, port, kResultBadDevice);
      return;
    }
    boost::system::error_code ec;
    const auto host = asio::ip::make_address(device.host, ec);
    // Lets the app listen on another port than the one the client asks for. With control_port
    // 40001, a request for the USB control port is dialled at 40001, while one for another port
    // goes out unchanged; 0 turns the mapping off. The connect record keeps the requested port.
    const uint16_t target = port == TVLX_TABLET_USB_CONTROL_PORT && device.control_port != 0 ? device.control_port : port;
    c->device_socket.async_connect(tcp::endpoint(host, target), [self = shared_from_this(), c, tag, device_id,
                                                                  port](boost::system::error_code ec) {
      if (ec) {
        self->answer_connect(c, tag, device_id, port, kResultConnectionRefused);
        return;
      }
      c->device_socket.set_option(tcp::no_delay(true), ec);
      // announce() compares this id to find the pipes to close on a detach.
      c->device_id = device_id;
      c->spliced = true;
      self->answer_connect(c, tag, device_id, port, kResultOk);
      // From here the client's bytes go to the app and back.
      if (!c->input.empty()) self->to_device(c, std::move(c->input));
      else self->read(c);
      // The two directions run as independent loops, each with its own buffer; an error or end of
      // stream in either closes both sockets.
      self->from_device(c);
    });
  }

  // Records the outcome before sending it, so a test that has seen the answer also finds it in
  // connects(). After a refusal the client goes on sending packets; after kResultOk the caller
  // starts the pipe instead.
  void answer_connect(const std::shared_ptr<Client>& c, uint32_t tag, uint32_t device_id, uint16_t port,
                      int64_t result) {
    {
      std::lock_guard<std::mutex> lock(mu);
      connect_records.push_back({device_id, port, result});
    }
    send(c, tag, tvlx_usbmux_result_payload(result));
    if (result != kResultOk) read(c);
  }

  // The next client read waits for this write to finish, so a slow app slows the client down
  // instead of letting data pile up here. The shared buffer stays alive through the handler's
  // capture.
  void to_device(const std::shared_ptr<Client>& c, std::vector<uint8_t> bytes) {
    auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    asio::async_write(c->device_socket, asio::buffer(*shared),
                      [self = shared_from_this(), c, shared](boost::system::error_code ec, size_t) {
                        if (ec) {
                          c->close();
                          return;
                        }
                        self->read(c);
                      });
  }

  void from_device(const std::shared_ptr<Client>& c) {
    c->device_socket.async_read_some(asio::buffer(c->device_chunk),
                                     [self = shared_from_this(), c](boost::system::error_code ec, size_t n) {
                                       if (ec || c->closed) {
                                         c->close();
                                         return;
                                       }
                                       // Copied into a buffer of its own that the write handler
                                       // keeps alive; the next device read starts only after that
                                       // write.
                                       auto shared = std::make_shared<std::vector<uint8_t>>(c->device_chunk,
                                                                                            c->device_chunk + n);
                                       asio::async_write(c->socket, asio::buffer(*shared),
                                                         [self, c, shared](boost::system::error_code ec, size_t) {
                                                           if (ec) {
                                                             c->close();
                                                             return;
                                                           }
                                                           self->from_device(c);
                                                         });
                                     });
  }

  // Calls f on every open client and rebuilds the list without the others. It must run on the I/O
  // thread, which owns the list; a client that f closes is dropped at the next call.
  template <typename F>
  void each_client(F f) {
    std::vector<std::weak_ptr<Client>> alive;
    for (const auto& w : clients) {
      if (auto c = w.lock(); c && !c->closed) {
        alive.push_back(w);
        f(c);
      }
    }
    clients = std::move(alive);
  }

  // Posts the change, so the caller returns before it takes effect. Unknown devices are ignored,
  // and so is a change to the state the device already has: a second attach() sends nothing, while
  // `again` forces the notice out once more.
  void announce(uint32_t device_id, bool now_attached, bool again = false) {
    asio::post(io, [self = shared_from_this(), device_id, now_attached, again] {
      TvlxUsbmuxDevice props;
      bool close_splices = false;
      {
        std::lock_guard<std::mutex> lock(self->mu);
        const auto it = self->devices.find(device_id);
        if (it == self->devices.end() || (self->attached[device_id] == now_attached && !again)) return;
        self->attached[device_id] = now_attached;
        props = it->second.properties;
        close_splices = !now_attached && self->close_on_detach;
      }
      const auto payload = now_attached ? tvlx_usbmux_attached_payload(props) : tvlx_usbmux_detached_payload(device_id);
      self->each_client([&](const std::shared_ptr<Client>& c) {
        if (c->listening) self->send(c, 0, payload);
        if (close_splices && c->spliced && c->device_id == device_id) c->close();
      });
    });
  }
};

UsbmuxTestDaemon::UsbmuxTestDaemon(tools::ListenAddress address) : impl_(std::make_shared<Impl>(std::move(address))) {}

// Both steps are needed: a thread still joinable when its std::thread is destroyed would terminate
// the program.
UsbmuxTestDaemon::~UsbmuxTestDaemon() {
  stop();
  join();
}

bool UsbmuxTestDaemon::start() {
  boost::system::error_code ec;
  generic_stream::endpoint at;
  // A socket file left from an earlier run would make bind() fail, so it is removed first.
  if (!impl_->address.unix_path.empty()) {
    ::unlink(impl_->address.unix_path.c_str());
    at = asio::local::stream_protocol::endpoint(impl_->address.unix_path);
  } else {
    at = impl_->address.tcp;
  }
  // Each step runs only if those before it succeeded, so ec still holds the first error when it is
  // printed.
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec && impl_->address.unix_path.empty())
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(16, ec);
  if (ec) {
    std::fprintf(stderr, "usbmux_test_daemon: cannot listen: %s\n", ec.message().c_str());
    return false;
  }
  // Queued before the thread starts, so run() finds the accept waiting and nothing touches the
  // acceptor from two threads.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

void UsbmuxTestDaemon::stop() {
  // Once only: a handler posted after the I/O thread ended would stay queued
  // in the io_context it keeps alive.
  if (impl_->stopping.exchange(true)) return;
  // The sockets and the client list belong to the I/O thread, so they are closed there. With the
  // work guard gone, run() returns once the cancelled handlers have finished.
  asio::post(impl_->io, [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->each_client([](const std::shared_ptr<Client>& c) { c->close(); });
    impl->work.reset();
  });
}

void UsbmuxTestDaemon::join() {
  if (impl_->thread.joinable()) impl_->thread.join();
  if (!impl_->address.unix_path.empty()) ::unlink(impl_->address.unix_path.c_str());
}

// The port actually bound, which matters when port 0 was asked for. Returns 0 for a Unix socket
// and when the acceptor is not open.
uint16_t UsbmuxTestDaemon::port() const {
  boost::system::error_code ec;
  const auto local = impl_->acceptor.local_endpoint(ec);
  if (ec || !impl_->address.unix_path.empty()) return 0;
  // Guards the memcpy below: the generic endpoint can hold addresses larger than a TCP one.
  if (local.size() > tcp::endpoint().capacity()) return 0;
  tcp::endpoint t;
  std::memcpy(t.data(), local.data(), local.size());
  t.resize(local.size());
  return t.port();
}

void UsbmuxTestDaemon::add_device(const SimulatedDevice& device, bool attached) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->devices[device.properties.device_id] = device;
    // Starts as detached even when it is to be attached: announce() must see a change from false
    // to true, or it would send the listeners nothing.
    impl_->attached[device.properties.device_id] = false;
  }
  if (attached) attach(device.properties.device_id);
}

void UsbmuxTestDaemon::attach(uint32_t device_id) { impl_->announce(device_id, true); }
void UsbmuxTestDaemon::detach(uint32_t device_id) { impl_->announce(device_id, false); }
void UsbmuxTestDaemon::repeat_attached(uint32_t device_id) { impl_->announce(device_id, true, true); }

// Sends the notice alone: the device stays attached in the table, its pipes stay open, and the id
// need not belong to a known device.
void UsbmuxTestDaemon::send_detached(uint32_t device_id) {
  asio::post(impl_->io, [impl = impl_, device_id] {
    const auto payload = tvlx_usbmux_detached_payload(device_id);
    impl->each_client([&](const std::shared_ptr<Client>& c) {
      if (c->listening) impl->send(c, 0, payload);
    });
  });
}

// The flag is read when a posted detach runs, so a detach still queued at this moment may also see
// the new value.
void UsbmuxTestDaemon::set_close_on_detach(bool close) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->close_on_detach = close;
}

// Cuts off the clients that sent Listen; pipes opened on connections of their own carry on.
void UsbmuxTestDaemon::drop_listeners() {
  asio::post(impl_->io, [impl = impl_] {
    impl->each_client([](const std::shared_ptr<Client>& c) {
      if (c->listening) c->close();
    });
  });
}

int UsbmuxTestDaemon::listen_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->listens;
}

// Returns a copy taken under the lock, in the order the Connect requests were answered, refused
// ones included.
std::vector<ConnectRecord> UsbmuxTestDaemon::connects() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connect_records;
}

}  // namespace tvlx::usbmuxd
