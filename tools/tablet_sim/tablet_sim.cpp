/*
 * Plays the tablet's end of the protocol: it listens on a control and a data port, answers the PC
 * as a script says and records the messages of both directions. Received bytes go from read
 * through the decoder to record and on_message, whose replies leave through send and the write
 * queue. One I/O thread owns the connections and the session state. Callers on other threads see
 * only what `mu` guards, wait on `changed`, and have their own sends and closes posted to that
 * thread. start comes first; stop, then join, end it.
 */
#include "tools/tablet_sim/tablet_sim.h"

#include <atomic>
#include <cstdio>
#include <deque>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_records.h"
#include "tools/support/write_queue.h"

namespace tvlx::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The PC's display lists and frames are larger than anything it reads.
constexpr size_t kMaxBodyFromPc = 64 * 1024 * 1024;

}  // namespace

// One accepted connection: reads whole messages, writes queued bytes in order.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket s, bool data, int session_number)
      : socket(std::move(s)), data_connection(data), session(session_number) {}

  tcp::socket socket;
  bool data_connection;
  int session;
  // Bytes received but not yet used up, which may end in the middle of a message.
  std::vector<uint8_t> input;
  // Filled by one read at a time; the next read starts only after these bytes were copied to
  // `input`.
  uint8_t chunk[16384];
  // The front block is the one being written and must stay in place until its write completes.
  std::deque<std::vector<uint8_t>> output;
  bool closed = false;

  // Safe to repeat. Closing cancels a pending read or write; its handler then runs with an error
  // and comes back here through on_closed.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
};

// Shared because the pending handlers and the thread each hold a reference, which keeps the
// sockets and buffers alive until the last handler has run.
struct TabletSim::Impl : std::enable_shared_from_this<TabletSim::Impl> {
  Impl(TabletScript s, tcp::endpoint c, tcp::endpoint d)
      : work(asio::make_work_guard(io)), control_acceptor(io), data_acceptor(io),
        control_endpoint(c), data_endpoint(d), script(std::move(s)) {}

  // Declared first, since the work guard and the acceptors are built from it and must be destroyed
  // before it.
  asio::io_context io;
  std::atomic<bool> stopping{false};
  // Keeps io.run() from returning while nothing is pending; stop releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  tcp::acceptor control_acceptor;
  tcp::acceptor data_acceptor;
  tcp::endpoint control_endpoint;
  tcp::endpoint data_endpoint;

  // Under mu: what tests read.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  TabletScript script;
  std::vector<RecordedMessage> records;
  // Also gives the session number: the second control connection starts session 2.
  int control_count = 0;
  int data_count = 0;
  bool control_is_open = false;

  // I/O thread only: the current session.
  std::shared_ptr<Connection> control;
  std::shared_ptr<Connection> data;
  bool key_accepted = false;
  bool complete_sent = false;
  // Keep-alives answered in this session, compared with the script's echo_limit.
  int echoes = 0;

  // Returns a copy, so a handler works with one consistent script even if a test replaces it
  // meanwhile.
  TabletScript current_script() const {
    std::lock_guard<std::mutex> lock(mu);
    return script;
  }

  void record(const Connection& c, bool from_pc, const __TVLX_MESSAGE_HEADER& header, const uint8_t* body,
              size_t size) {
    {
      std::lock_guard<std::mutex> lock(mu);
      records.push_back({header, c.session, from_pc, c.data_connection, std::vector<uint8_t>(body, body + size),
                         std::chrono::steady_clock::now()});
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed.notify_all();
  }

  // Each accepted connection arms the next accept, so one is pending per port until an error, such
  // as the close in stop, ends the chain.
  void accept(bool is_data) {
    tcp::acceptor& acceptor = is_data ? data_acceptor : control_acceptor;
    acceptor.async_accept([self = shared_from_this(), is_data](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;  // closed by stop
      s.set_option(tcp::no_delay(true), ec);
      self->on_accepted(std::move(s), is_data);
      self->accept(is_data);
    });
  }

  void on_accepted(tcp::socket s, bool is_data) {
    int session = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (is_data) {
        ++data_count;
      } else {
        ++control_count;
        control_is_open = true;
      }
      // A data connection gets the number of the latest control connection, which ties it to that
      // session.
      session = control_count;
    }
    changed.notify_all();
    auto c = std::make_shared<Connection>(std::move(s), is_data, session);
    if (is_data) {
      // A newer data connection replaces the one before it; the session goes on.
      if (data) data->close();
      data = c;
      read(c);
      maybe_complete();
      return;
    }
    // A new control connection starts a new session; the app keeps one.
    if (control) control->close();
    if (data) data->close();
    control = c;
    // Cleared along with the flags below, so connect-complete has to wait for a data connection
    // and a key of the new session.
    data.reset();
    key_accepted = false;
    complete_sent = false;
    echoes = 0;
    read(c);
    const TabletScript s2 = current_script();
    // The read is already running, so a silent tablet still records what the PC sends.
    if (s2.silent) return;
    // The port is asked from the acceptor, so it is the real one even when the endpoint was given
    // with port 0.
    const TVLX_DATA_PORT_INFO port{0, 1, data_acceptor.local_endpoint().port()};
    send(c, TVLX_MESSAGE_ID_CONNECT_PORT, TVLX_MESSAGE_TYPE_REQUEST, 0, &port, sizeof(port), s2.protocol_version);
  }

  // TCP keeps no message borders, so a chunk may hold part of a message or several. If 50 bytes
  // hold a whole message of 20 and the first 30 of a longer one, the first is handled, `offset`
  // becomes 20 and the other 30 wait for the next read.
  void read(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(asio::buffer(c->chunk), [self = shared_from_this(), c](boost::system::error_code ec,
                                                                                     size_t n) {
      if (ec) {
        self->on_closed(c);
        return;
      }
      c->input.insert(c->input.end(), c->chunk, c->chunk + n);
      size_t offset = 0;
      for (;;) {
        TvlxTabletMessage m;
        const auto verdict = tvlx_tablet_decode(c->input.data() + offset, c->input.size() - offset, kMaxBodyFromPc, m);
        if (verdict == TvlxTabletDecode::need_more) break;
        // `closed` is tested as well because handling the message before this one may have closed
        // the connection.
        if (verdict == TvlxTabletDecode::malformed || c->closed) {
          self->on_closed(c);
          return;
        }
        // Recorded before it is acted on, so the PC's message stands ahead of the reply in the
        // list.
        self->record(*c, true, m.header, m.body, m.body_size);
        self->on_message(c, m);
        offset += m.consumed;
      }
      // Erased once after the loop, so the rest is moved a single time however many messages were
      // handled.
      c->input.erase(c->input.begin(), c->input.begin() + static_cast<std::ptrdiff_t>(offset));
      if (!c->closed) self->read(c);
    });
  }

  void on_closed(const std::shared_ptr<Connection>& c) {
    c->close();
    // A replaced control connection also ends up here when its read is cancelled. By then
    // `control` is the new one, so the open flag is left alone.
    if (c == control) {
      {
        std::lock_guard<std::mutex> lock(mu);
        control_is_open = false;
      }
      changed.notify_all();
    }
  }

  void send(const std::shared_ptr<Connection>& c, uint16_t id, uint16_t type, uint32_t seqnum, const void* body,
            size_t size, uint32_t version = TVLX_PROTOCOL_VER) {
    auto bytes = tvlx_tablet_encode(id, type, seqnum, 0, body, size);
    // Overwrites the first four header bytes, so a script can announce another protocol version.
    // The record is made from the header read back afterwards and shows the version really sent.
    std::memcpy(bytes.data(), &version, sizeof(version));
    record(*c, false, tvlx_tablet_read_header(bytes.data()), bytes.data() + 20, size);
    write(c, std::move(bytes));
  }

  void write(const std::shared_ptr<Connection>& c, std::vector<uint8_t> bytes) {
    tools::queue_write(c, std::move(bytes),
                       [self = shared_from_this()](const std::shared_ptr<Connection>& failed) { self->on_closed(failed); });
  }

  // Drives the handshake on the control connection: the answer to the port request leads to the
  // key request, and the answer to that leads to the identity and perhaps connect-complete. Other
  // messages from the PC are only recorded.
  void on_message(const std::shared_ptr<Connection>& c, const TvlxTabletMessage& m) {
    if (c != control) return;  // the data connection only receives frames
    const TabletScript s = current_script();
    const uint16_t id = m.header.message_id;
    if (m.header.message_type == TVLX_MESSAGE_TYPE_RESPONSE && id == TVLX_MESSAGE_ID_CONNECT_PORT) {
      // In a response this header field carries the result code.
      if (m.header.message_reserved != TVLX_RESULT_SUCCESS) {
        on_closed(c);  // a refused version: the app gives up
        return;
      }
      if (s.skip_key_exchange) {
        // Without the key exchange the key counts as accepted at once, and the identity follows
        // the port answer directly.
        send_identity(c, s);
        key_accepted = true;
        maybe_complete();
      } else {
        const TVLX_NETWORK_KEY key{s.network_key, s.app_type};
        send(c, TVLX_MESSAGE_ID_GET_NETWORK_KEY, TVLX_MESSAGE_TYPE_REQUEST, 0, &key, sizeof(key), s.protocol_version);
      }
    } else if (m.header.message_type == TVLX_MESSAGE_TYPE_RESPONSE && id == TVLX_MESSAGE_ID_GET_NETWORK_KEY) {
      const uint32_t result = m.header.message_reserved;
      // Both of these results let the handshake go on; with another one the tablet hangs up.
      if (result != TVLX_RESULT_SUCCESS && result != TVLX_ERROR_NETWORK_KEY_GENERATED) {
        on_closed(c);
        return;
      }
      const auto answer = tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body, m.body_size);
      if (s.learn_key) {
        std::lock_guard<std::mutex> lock(mu);
        // Written to the live script, not to the copy `s`, so the next session offers the learned
        // key.
        script.network_key = answer.network_key;
      }
      // The tablet tells who it is once the PC accepted its key (on Wi-Fi
      // nothing else is heard before).
      send_identity(c, s);
      key_accepted = true;
      maybe_complete();
    } else if (m.header.message_type == TVLX_MESSAGE_TYPE_NOTIFICATION && id == TVLX_MESSAGE_ID_KEEP_ALIVE) {
      // A negative echo_limit means no limit; with 3, the first three keep-alives of a session are
      // answered and the fourth is not.
      if (s.keep_alive == KeepAliveMode::silent || (s.echo_limit >= 0 && echoes >= s.echo_limit)) return;
      ++echoes;
      // In the wrong mode keep-alive 5 is answered with 1005.
      const uint32_t number = s.keep_alive == KeepAliveMode::wrong ? m.header.message_seqnum + 1000
                                                                    : m.header.message_seqnum;
      send(c, TVLX_MESSAGE_ID_KEEP_ALIVE, TVLX_MESSAGE_TYPE_NOTIFICATION, number, nullptr, 0);
    }
  }

  void send_identity(const std::shared_ptr<Connection>& c, const TabletScript& s) {
    TVLX_CLIENT_INFO info;
    // The structure is sent as raw bytes, so the fields not set below and any padding have to be
    // zero.
    std::memset(&info, 0, sizeof(info));
    info.client_app_type = s.app_type;
    tvlx_tablet_field_set(info.client_uuid, 128, s.uuid);
    info.client_name_length = tvlx_tablet_field_set(info.client_name, 256, s.name);
    // to_v4 throws for another address family, so the control endpoint has to be IPv4.
    info.ip_address = control_acceptor.local_endpoint().address().to_v4().to_uint();
    send(c, TVLX_MESSAGE_ID_SET_CLIENT_INFO, TVLX_MESSAGE_TYPE_REQUEST, 0, &info, sizeof(info));
    TVLX_STYLUS_INFO stylus;
    std::memset(&stylus, 0, sizeof(stylus));
    stylus.max_pressure = 4096.0;
    stylus.attribute = 1;
    stylus.manufacture_name_length = tvlx_tablet_field_set(stylus.manufacture_name, 128, u"Simulated maker");
    stylus.name_length = tvlx_tablet_field_set(stylus.name, 128, u"Simulated pencil");
    send(c, TVLX_MESSAGE_ID_SET_STYLUS_INFO, TVLX_MESSAGE_TYPE_REQUEST, 0, &stylus, sizeof(stylus));
  }

  // Connect-complete goes once the key is settled and the PC opened the data
  // connection of this session.
  void maybe_complete() {
    // Called when the key is accepted and when a data connection arrives, because either may come
    // last. complete_sent limits it to one message per session.
    if (!control || control->closed || complete_sent || !key_accepted || !data || data->closed) return;
    if (data->session != control->session) return;
    if (!current_script().send_connect_complete) return;
    complete_sent = true;
    send(control, TVLX_MESSAGE_ID_CONNECT_COMPLETE, TVLX_MESSAGE_TYPE_NOTIFICATION, 0, nullptr, 0);
  }

  // May be called from another thread; the work is posted because the connections belong to the
  // I/O thread. Bytes that do not decode as a message are still sent but leave no record, so tests
  // can send broken input.
  void send_raw(bool to_data, std::vector<uint8_t> bytes) {
    asio::post(io, [self = shared_from_this(), to_data, bytes = std::move(bytes)]() mutable {
      const auto& c = to_data ? self->data : self->control;
      // Without such a connection the bytes are dropped and the caller is not told.
      if (!c) return;
      TvlxTabletMessage m;
      if (tvlx_tablet_decode(bytes.data(), bytes.size(), kMaxBodyFromPc, m) == TvlxTabletDecode::complete)
        self->record(*c, false, m.header, m.body, m.body_size);
      self->write(c, std::move(bytes));
    });
  }
};

TabletSim::TabletSim(TabletScript script, tcp::endpoint control, tcp::endpoint data)
    : impl_(std::make_shared<Impl>(std::move(script), control, data)) {}

TabletSim::~TabletSim() {
  stop();
  join();
}

// Both ports are bound and listening before the thread starts, so on success a PC can connect at
// once and the port numbers can be read; on failure no thread exists.
bool TabletSim::start() {
  boost::system::error_code ec;
  for (auto* pair : {&impl_->control_acceptor, &impl_->data_acceptor}) {
    const tcp::endpoint& at = pair == &impl_->control_acceptor ? impl_->control_endpoint : impl_->data_endpoint;
    pair->open(at.protocol(), ec);
    // Each step runs only if the one before it succeeded, which keeps the first error for the
    // message below.
    if (!ec) pair->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) pair->bind(at, ec);
    if (!ec) pair->listen(16, ec);
    if (ec) {
      std::fprintf(stderr, "tablet_sim: cannot listen on %s:%u: %s\n", at.address().to_string().c_str(),
                   at.port(), ec.message().c_str());
      return false;
    }
  }
  impl_->accept(false);
  impl_->accept(true);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

void TabletSim::stop() {
  // Once only: a handler posted after the I/O thread ended would stay queued
  // in the io_context it keeps alive.
  if (impl_->stopping.exchange(true)) return;
  // Closing happens on the I/O thread, which owns the sockets. The pending handlers then end with
  // errors, and with the work guard gone io.run() returns.
  asio::post(impl_->io, [impl = impl_] {
    boost::system::error_code ec;
    impl->control_acceptor.close(ec);
    impl->data_acceptor.close(ec);
    if (impl->control) impl->control->close();
    if (impl->data) impl->data->close();
    impl->work.reset();
  });
}

// Without an earlier stop this blocks, as the work guard keeps the thread running. After a failed
// start or a second call there is nothing to join and it returns at once.
void TabletSim::join() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

// The real port, also when 0 was asked for; the error_code form yields 0 instead of throwing when
// the acceptor is not open.
uint16_t TabletSim::control_port() const {
  boost::system::error_code ec;
  return impl_->control_acceptor.local_endpoint(ec).port();
}

uint16_t TabletSim::data_port() const {
  boost::system::error_code ec;
  return impl_->data_acceptor.local_endpoint(ec).port();
}

// Handlers take a fresh copy for each message, so a change applies from the next one on; a session
// under way is not restarted.
void TabletSim::set_script(const TabletScript& script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->script = script;
}

TabletScript TabletSim::script() const { return impl_->current_script(); }

// Returns a copy, so the caller can walk it without the lock while new messages arrive.
std::vector<RecordedMessage> TabletSim::messages() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->records;
}

// Indexes a caller kept into the list no longer fit after this.
void TabletSim::clear_messages() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->records.clear();
}

// Tests `done` at once and again after each notification, on the calling thread with `mu` held, so
// `done` must not call messages() or other methods that lock it. At the timeout the result is what
// `done` says then.
bool TabletSim::wait_for(const std::function<bool(const std::vector<RecordedMessage>&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->records); });
}

int TabletSim::control_connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->control_count;
}

int TabletSim::data_connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->data_count;
}

bool TabletSim::control_open() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->control_is_open;
}

void TabletSim::send_control(std::vector<uint8_t> bytes) { impl_->send_raw(false, std::move(bytes)); }
void TabletSim::send_data(std::vector<uint8_t> bytes) { impl_->send_raw(true, std::move(bytes)); }

// Goes through on_closed rather than close, so control_open() turns false and waiters are woken;
// the data connection stays open.
void TabletSim::close_control() {
  asio::post(impl_->io, [impl = impl_] {
    if (impl->control) impl->on_closed(impl->control);
  });
}

std::string describe(const RecordedMessage& m) {
  char line[160];
  // snprintf cuts the text at 159 characters, so the buffer cannot overflow.
  std::snprintf(line, sizeof(line), "%d %s %s ver=%u id=%u type=%u seq=%u len=%u result=%u", m.session,
                m.from_pc ? "pc->tablet" : "tablet->pc", m.data_connection ? "data" : "control",
                m.header.message_ver, m.header.message_id, m.header.message_type, m.header.message_seqnum,
                m.header.message_length, m.header.message_reserved);
  return line;
}

}  // namespace tvlx::sim
