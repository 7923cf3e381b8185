#include "tools/adb_test_stub/adb_test_server.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/adb/adb_output.h"
#include "tools/adb_test_stub/adb_stub_wire.h"

namespace tvlx::adbstub {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace {

// One connection through a forward: local client <-> the device's port.
struct Splice : std::enable_shared_from_this<Splice> {
  // far takes its executor from near, so near must be declared first. Both sockets then run on the
  // server's one I/O thread and need no lock.
  explicit Splice(tcp::socket s) : near(std::move(s)), far(near.get_executor()) {}
  tcp::socket near, far;
  std::array<uint8_t, 16384> up{}, down{};
  bool closed = false;

  // The two directions run independently, each with its own buffer. The object must already be
  // held by a shared_ptr, because the pending handlers keep it alive.
  void start() {
    pump(near, far, up);
    pump(far, near, down);
  }
  void pump(tcp::socket& from, tcp::socket& to, std::array<uint8_t, 16384>& buf) {
    // The next read starts only after the whole write is done, so the buffer is never overwritten
    // while in use. A slow receiver therefore holds back the sender, with at most 16 KiB waiting
    // here per direction.
    from.async_read_some(asio::buffer(buf), [self = shared_from_this(), &from, &to, &buf](boost::system::error_code ec,
                                                                                          size_t n) {
      // End of stream also arrives as an error, so when one side finishes, both directions are
      // closed.
      if (ec) return self->close();
      asio::async_write(to, asio::buffer(buf.data(), n), [self, &from, &to, &buf](boost::system::error_code ec, size_t) {
        if (ec) return self->close();
        self->pump(from, to, buf);
      });
    });
  }
  void close() {
    // Closing cancels the other direction's pending operation, whose handler calls close again;
    // the flag makes that second call do nothing.
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    near.shutdown(tcp::socket::shutdown_both, ec);
    near.close(ec);
    far.shutdown(tcp::socket::shutdown_both, ec);
    far.close(ec);
  }
};

// Splices are held weakly: their own handlers keep them alive, so a finished connection is freed
// without being removed from this list.
struct Forward {
  std::string serial;
  int local_port = 0;
  int device_port = 0;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<Splice>> splices;

  // Closing the listener alone would leave established connections running, so the ones still
  // alive are closed as well.
  void close() {
    boost::system::error_code ec;
    acceptor->close(ec);
    for (auto& w : splices)
      if (auto s = w.lock()) s->close();
  }
};

// One run of the program: its request, then the reply.
struct Request : std::enable_shared_from_this<Request> {
  // Only pending handlers own a request. One that returns without starting another operation drops
  // the last reference, which closes the socket; a malformed request thus ends without a reply.
  explicit Request(local::socket s) : socket(std::move(s)) {}
  local::socket socket;
  uint32_t head[2]{};  // pid, argument count
  uint32_t length = 0;
  std::string argument;
  StubCall call;
  std::vector<uint8_t> reply;
};

struct Reply {
  uint32_t code = 0;
  std::string out, err;
};

// Copies the bytes as they lie in memory, which gives the host order the wire format asks for.
void put_u32(std::vector<uint8_t>& to, uint32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  to.insert(to.end(), p, p + sizeof v);
}

}  // namespace

struct AdbTestServer::Impl : std::enable_shared_from_this<AdbTestServer::Impl> {
  // io is declared before the guard, the acceptor and the forwards, so it is built first and
  // destroyed last; all of them refer to it.
  explicit Impl(std::string path) : work(asio::make_work_guard(io)), acceptor(io), socket_path(std::move(path)) {}

  asio::io_context io;
  // Keeps io.run() from returning when nothing is pending, until stop resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  local::acceptor acceptor;
  std::string socket_path;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // I/O thread only.
  std::map<int, Forward> forwards;  // by local port

  // Guards the fields below it, which both the test's threads and the I/O thread use.
  mutable std::mutex mu;
  std::map<std::string, StubDevice> devices;
  // When set, this is returned word for word as the devices output, even if empty, and the device
  // map is ignored for that command.
  std::optional<std::string> devices_text;
  uint32_t pause_ms = 0;
  bool forward_fails = false;
  std::vector<StubCall> calls;
  std::vector<std::string> forward_list;
  // Counts connections that reached the device's port since the server was made; it does not go
  // down when they close.
  int splices = 0;

  void accept() {
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, local::socket s) {
      // Closing the acceptor completes the wait with an error, which ends the chain of accepts.
      // Otherwise the next accept is queued while this request is still being read, so several
      // runs can be served at once.
      if (ec) return;
      self->read_head(std::make_shared<Request>(std::move(s)));
      self->accept();
    });
  }

  void read_head(const std::shared_ptr<Request>& r) {
    asio::async_read(r->socket, asio::buffer(r->head), [self = shared_from_this(), r](boost::system::error_code ec, size_t) {
      // The count comes from the other side, so it is checked before any argument is read.
      if (ec || r->head[1] > kMaxArguments) return;
      r->call.pid = r->head[0];
      self->read_argument(r);
    });
  }

  void read_argument(const std::shared_ptr<Request>& r) {
    // Reads one argument per round until the announced number is reached; a count of 0 is answered
    // at once. Each round starts from a completed read.
    if (r->call.args.size() == r->head[1]) return answer(r);
    asio::async_read(r->socket, asio::buffer(&r->length, sizeof r->length),
                     [self = shared_from_this(), r](boost::system::error_code ec, size_t) {
                       // The length is bounded before the string is sized from it, so a bad
                       // request cannot cause a huge allocation.
                       if (ec || r->length > kMaxArgument) return;
                       r->argument.assign(r->length, '\0');
                       asio::async_read(r->socket, asio::buffer(r->argument),
                                        [self, r](boost::system::error_code ec, size_t) {
                                          if (ec) return;
                                          r->call.args.push_back(r->argument);
                                          self->read_argument(r);
                                        });
                     });
  }

  void answer(const std::shared_ptr<Request>& r) {
    uint32_t pause = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      // The call is recorded before it runs and with any "-s" still in place, so failed and
      // unknown commands show up in calls() too.
      calls.push_back(r->call);
      pause = pause_ms;
    }
    // Runs after the lock is released: devices_output, forward and publish_forwards take the same
    // mutex, which is not recursive.
    const Reply reply = run(r->call.args);
    put_u32(r->reply, reply.code);
    // The pause is only passed on for the program to keep; the I/O thread does not sleep and goes
    // on serving others.
    put_u32(r->reply, pause);
    put_u32(r->reply, static_cast<uint32_t>(reply.out.size()));
    r->reply.insert(r->reply.end(), reply.out.begin(), reply.out.end());
    put_u32(r->reply, static_cast<uint32_t>(reply.err.size()));
    r->reply.insert(r->reply.end(), reply.err.begin(), reply.err.end());
    // The handler holds the request because the reply bytes must stay in place until the write
    // completes.
    asio::async_write(r->socket, asio::buffer(r->reply), [r](boost::system::error_code, size_t) {
      boost::system::error_code ec;
      r->socket.close(ec);
    });
  }

  Reply run(std::vector<std::string> args) {
    std::string serial;
    // Works on its own copy of the arguments. For example "-s A forward tcp:5000 tcp:6000" leaves
    // serial "A" and the three words from "forward" on, so the tests below need not know about
    // "-s".
    if (args.size() >= 2 && args[0] == "-s") {
      serial = args[1];
      args.erase(args.begin(), args.begin() + 2);
    }
    if (args == std::vector<std::string>{"devices"}) return {0, devices_output(), {}};
    if (args == std::vector<std::string>{"kill-server"}) {
      for (auto& [port, f] : forwards) f.close();
      forwards.clear();
      publish_forwards();
      return {};
    }
    if (args == std::vector<std::string>{"forward", "--list"}) {
      std::lock_guard<std::mutex> lock(mu);
      std::string out;
      for (const auto& line : forward_list) out += line + "\n";
      return {0, out, {}};
    }
    // Must come before the general three-word forward, which would otherwise take "--remove" as a
    // local port.
    if (args.size() == 3 && args[0] == "forward" && args[1] == "--remove") {
      // forward refuses negative ports, so a text that parses to a negative number matches no
      // entry and gets the not-found error.
      const auto it = forwards.find(tvlx_adb_parse_tcp_port(args[2]));
      if (it == forwards.end()) return {1, {}, "adb: error: listener '" + args[2] + "' not found\n"};
      it->second.close();
      forwards.erase(it);
      publish_forwards();
      return {};
    }
    if (args.size() == 3 && args[0] == "forward") return forward(serial, args[1], args[2]);
    return {1, {}, "adb: unknown command\n"};
  }

  std::string devices_output() {
    std::lock_guard<std::mutex> lock(mu);
    if (devices_text) return *devices_text;
    std::string out = "List of devices attached\n";
    for (const auto& [serial, d] : devices) out += serial + "\t" + d.state + "\n";
    // A blank line ends the list, so with no devices the output is the heading and an empty line.
    return out + "\n";
  }

  Reply forward(const std::string& serial, const std::string& local_text, const std::string& device_text) {
    const int local_port = tvlx_adb_parse_tcp_port(local_text);
    const int device_port = tvlx_adb_parse_tcp_port(device_text);
    uint16_t target = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      const auto it = devices.find(serial);
      // A device that is listed in another state, such as "offline", is refused just like an
      // unknown one.
      if (it == devices.end() || it->second.state != "device")
        return {1, {}, "adb: error: device '" + serial + "' not found\n"};
      if (forward_fails || local_port < 0 || device_port < 0)
        return {1, {}, "adb: error: cannot bind listener: Address already in use\n"};
      // A device port may be mapped to a different local port where a test listens. With 5555
      // mapped to 40000, clients are connected to 40000; without a mapping they go to 5555 itself.
      const auto mapped = it->second.ports.find(device_port);
      target = mapped != it->second.ports.end() ? mapped->second : static_cast<uint16_t>(device_port);
    }
    // A new forward replaces the old one on the same port. The old listener must be closed first,
    // or the bind below would find the port in use.
    if (auto old = forwards.find(local_port); old != forwards.end()) {
      old->second.close();
      forwards.erase(old);
    }
    Forward f{serial, local_port, device_port, std::make_unique<tcp::acceptor>(io), {}};
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), static_cast<uint16_t>(local_port));
    // Each step runs only if the one before succeeded, so ec keeps the first error for the
    // message. Address reuse lets a port be bound again while old connections on it are still
    // winding down.
    f.acceptor->open(at.protocol(), ec);
    if (!ec) f.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) f.acceptor->bind(at, ec);
    if (!ec) f.acceptor->listen(8, ec);
    if (ec) return {1, {}, "adb: error: cannot bind listener: " + ec.message() + "\n"};
    // The entry must be in the map before accept_forwarded, which looks it up by port. Moving it
    // keeps the acceptor's address, since the acceptor sits behind a unique_ptr.
    forwards.emplace(local_port, std::move(f));
    accept_forwarded(local_port, target);
    publish_forwards();
    return {};
  }

  void accept_forwarded(int local_port, uint16_t target) {
    auto it = forwards.find(local_port);
    if (it == forwards.end()) return;
    tcp::acceptor* acceptor_ptr = it->second.acceptor.get();
    acceptor_ptr->async_accept([self = shared_from_this(), local_port, target, acceptor_ptr](
                                   boost::system::error_code ec, tcp::socket s) {
      const auto it = self->forwards.find(local_port);
      // The forward may have been removed, or replaced on the same port, while this accept was
      // pending. The port alone cannot tell the new forward from the old, so the acceptor's
      // address is compared too.
      if (ec || it == self->forwards.end() || it->second.acceptor.get() != acceptor_ptr) return;
      auto splice = std::make_shared<Splice>(std::move(s));
      // Registered before the connect starts, so closing the forward also ends a connection that
      // is still being set up.
      it->second.splices.push_back(splice);
      splice->far.async_connect({asio::ip::address_v4::loopback(), target},
                                [self, splice](boost::system::error_code ec) {
                                  if (ec) return splice->close();
                                  {
                                    // Only a successful connect is counted, and the lock is
                                    // released before data starts to flow.
                                    std::lock_guard<std::mutex> lock(self->mu);
                                    ++self->splices;
                                  }
                                  splice->start();
                                });
      self->accept_forwarded(local_port, target);
    });
  }

  // Rebuilds the text copy that other threads read, as the map itself belongs to the I/O thread.
  // The list is built first, so the lock is held only for the swap.
  void publish_forwards() {
    std::vector<std::string> list;
    for (const auto& [port, f] : forwards)
      list.push_back(f.serial + " tcp:" + std::to_string(f.local_port) + " tcp:" + std::to_string(f.device_port));
    std::lock_guard<std::mutex> lock(mu);
    forward_list = std::move(list);
  }
};

// The state is shared because the handlers and the I/O thread hold references to it through
// shared_from_this.
AdbTestServer::AdbTestServer(std::string socket_path) : impl_(std::make_shared<Impl>(std::move(socket_path))) {}

AdbTestServer::~AdbTestServer() {
  stop();
  join();
}

// A socket file left by an earlier run would make the bind fail, so it is removed first. On
// failure no thread is started and false is returned.
bool AdbTestServer::start() {
  ::unlink(impl_->socket_path.c_str());
  boost::system::error_code ec;
  const local::endpoint at(impl_->socket_path);
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(16, ec);
  if (ec) {
    std::fprintf(stderr, "adb_test_server: cannot listen: %s\n", ec.message().c_str());
    return false;
  }
  // The first accept is queued before the thread exists, so nothing else can be touching the state
  // yet.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

void AdbTestServer::stop() {
  // Only the first call does anything, so calling stop before the destructor is fine.
  if (impl_->stopping.exchange(true)) return;
  // The acceptors and forwards belong to the I/O thread, so they are closed there. With the guard
  // reset, io.run() returns once the cancelled handlers have finished.
  asio::post(impl_->io, [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    for (auto& [port, f] : impl->forwards) f.close();
    impl->forwards.clear();
    impl->work.reset();
  });
}

void AdbTestServer::join() {
  // Not joinable if start failed or join was already called. Without a stop beforehand this would
  // wait forever, as the guard keeps the loop running.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->socket_path.c_str());
}

const std::string& AdbTestServer::socket_path() const { return impl_->socket_path; }

void AdbTestServer::set_device(const StubDevice& device) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A device with the same serial is replaced as a whole, its port map included.
  impl_->devices[device.serial] = device;
}

void AdbTestServer::remove_device(const std::string& serial) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // New forwards for this serial are refused from here on. The existing ones go later, on the
    // I/O thread, so forwards() may still list them just after this returns.
    impl_->devices.erase(serial);
  }
  // As the cable is pulled: the device's forwards and their connections go.
  asio::post(impl_->io, [impl = impl_, serial] {
    for (auto it = impl->forwards.begin(); it != impl->forwards.end();) {
      if (it->second.serial != serial) {
        ++it;
        continue;
      }
      it->second.close();
      // erase returns the next entry, which keeps the loop valid while it removes items.
      it = impl->forwards.erase(it);
    }
    impl->publish_forwards();
  });
}

void AdbTestServer::set_devices_text(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->devices_text = std::move(text);
}

void AdbTestServer::set_pause_ms(uint32_t ms) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Applies to requests answered from now on; a reply already built keeps its earlier pause.
  impl_->pause_ms = ms;
}

void AdbTestServer::set_forward_fails(bool fails) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->forward_fails = fails;
}

std::vector<StubCall> AdbTestServer::calls() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Returns a copy, so the caller can inspect it while further calls are being recorded.
  return impl_->calls;
}

std::vector<std::string> AdbTestServer::forwards() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->forward_list;
}

int AdbTestServer::spliced_connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->splices;
}

}  // namespace tvlx::adbstub
