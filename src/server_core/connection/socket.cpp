/*
 * Runs connects, reads, writes and closes on the connection manager's I/O thread. The blocking
 * forms post an operation there and wait on a shared Outcome that the completion handler fills;
 * handler and waiter both hold the Outcome, so either may leave first. Queued sends take another
 * path: they enter the socket's pending queue, and write_next sends one block at a time,
 * restarting itself from its own completion. Work posted earlier compares its stream pointer with
 * the current one to learn whether the connection was replaced meanwhile. A connect has to succeed
 * before send, receive or async_send do anything but return -1.
 */
#include "server_core/connection/socket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/thread.hpp>
#include <cstring>

#include "common/log/logger.h"
#include "server_core/connection/connection_manager.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The outcome of one operation started on the I/O thread for a waiting worker.
struct Outcome {
  // Guards the fields below while the operation is pending. Once a waiter has seen done under this
  // lock, finish has already stored ec and bytes, so they can be read without it.
  boost::mutex lock;
  boost::condition_variable changed;
  bool done = false;
  // The caller stopped waiting: work that refers to its objects must not run.
  bool abandoned = false;
  boost::system::error_code ec;
  size_t bytes = 0;
  // The bytes of a blocking send or receive. They live here and not in the caller's memory because
  // the operation may still use them after the caller timed out and returned.
  std::vector<uint8_t> data;

  // The result is stored in the same locked section that sets done, so a waiter that sees done
  // also sees ec and bytes. The notify comes after the unlock, so the woken thread does not run
  // straight into a held lock.
  void finish(const boost::system::error_code& e, size_t n) {
    {
      boost::lock_guard<boost::mutex> guard(lock);
      done = true;
      ec = e;
      bytes = n;
    }
    changed.notify_all();
  }
  // Waits up to `limit` in short slices, each an interruption point.
  bool wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    boost::unique_lock<boost::mutex> guard(lock);
    // Done is tested before the deadline, so an operation that finished just as time ran out still
    // counts as finished. The limit is checked once per slice: with 50 ms and no completion, the
    // slices end near 20, 40 and 60 ms, and the wait returns false at about 60 ms.
    while (!done) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed.wait_for(guard, boost::chrono::milliseconds(20));
      // The lock is released around the interruption point so that a completion handler can enter
      // finish meanwhile; it is taken again before done is read.
      guard.unlock();
      boost::this_thread::interruption_point();
      guard.lock();
    }
    return true;
  }
};

// Copies the pointer under the lock, so the caller keeps its stream alive even when a connect on
// another thread replaces it. The copy can be outdated at once, which is why posted work calls
// this again and compares.
std::shared_ptr<TvlxStreamSocket> current(TVLX_SOCKET& socket) {
  boost::lock_guard<boost::mutex> guard(socket.lock);
  return socket.socket;
}

// Runs `work` on the I/O thread and returns when it ran (at once when the
// caller is the I/O thread). False when it did not run in time; it then
// never runs, as it refers to the caller's objects, which may be gone by
// the time a stalled I/O thread gets to it.
template <typename Work>
bool run_on_io(Work work) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return false;
  // Posting and waiting from the I/O thread itself would block the one thread that could run the
  // work, so it runs in place.
  if (tvlx_server_core_on_io_thread(*m)) {
    work();
    return true;
  }
  auto outcome = std::make_shared<Outcome>();
  asio::post(m->io_context, [outcome, work]() mutable {
    {
      // The lock is held while the work runs. The waiter can therefore set abandoned only before
      // the work starts or after it ended, never in the middle, and the references inside the work
      // stay valid throughout.
      boost::lock_guard<boost::mutex> guard(outcome->lock);
      if (outcome->abandoned) return;
      work();
      outcome->done = true;
    }
    outcome->changed.notify_all();
  });
  // Bounded: the I/O thread never blocks, so only a stopped one misses it.
  // Not an interruption point: `work` refers to the caller's socket, which
  // must outlive it, and a stopping worker would otherwise leave early.
  boost::this_thread::disable_interruption no_interruption;
  boost::unique_lock<boost::mutex> guard(outcome->lock);
  // 250 slices of 20 ms give about 5 seconds. A wake-up without done uses up a slice early, so
  // this is an upper bound and not an exact time.
  for (int slice = 0; slice < 250 && !outcome->done; ++slice)
    outcome->changed.wait_for(guard, boost::chrono::milliseconds(20));
  outcome->abandoned = !outcome->done;
  return outcome->done;
}

// On the I/O thread: cancel, shut down and close the stream itself.
void close_stream(const std::shared_ptr<TvlxStreamSocket>& s) {
  // An empty or already closed stream is left alone, so closing twice does no harm and logs
  // nothing.
  if (!s || !s->is_open()) return;
  boost::system::error_code ec;
  // Cancelling makes outstanding reads and writes complete with an aborted error, which is how
  // their handlers learn of the close.
  s->cancel(ec);
  if (ec) TVLX_LOG_AS("TVLX_SOCKET::cancel", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"error_code: %d (%hs)", ec.value(), ec.message().c_str());
  // The shutdown error is not logged, as a peer that is already gone makes shutdown fail as a
  // matter of course; close then overwrites ec with its own result.
  s->shutdown(TvlxStreamSocket::shutdown_both, ec);
  s->close(ec);
  if (ec) TVLX_LOG_AS("TVLX_SOCKET::close", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"error_code: %d (%hs)", ec.value(), ec.message().c_str());
}

// Clears open only while the record still holds this stream. A late close of an old connection
// thus cannot mark a newer one as closed.
void mark_closed(TVLX_SOCKET& socket, const std::shared_ptr<TvlxStreamSocket>& s) {
  boost::lock_guard<boost::mutex> guard(socket.lock);
  if (socket.socket == s) socket.open = false;
}

// On the I/O thread.
void close_now(TVLX_SOCKET& socket, const std::shared_ptr<TvlxStreamSocket>& s) {
  if (!s || !s->is_open()) return;
  close_stream(s);
  mark_closed(socket, s);
}

// A worker gives up on the connection (its operation timed out or it is
// stopped): the stream is closed on the I/O thread by work that owns it, so
// the caller may return (and its socket record go) before that runs; queued
// writes are aborted there and dropped by their own completion.
void abandon(TVLX_SOCKET& socket, const std::shared_ptr<TvlxStreamSocket>& s) {
  if (const auto m = tvlx_server_core_connection_manager()) asio::post(m->io_context, [s] { close_stream(s); });
  mark_closed(socket, s);
}

// Frees the queued blocks, which the queue has owned since async_send returned 0. Must run on the
// I/O thread, as the queue has no lock of its own.
void drop_pending(TVLX_SOCKET& socket) {
  for (auto& [block, size] : socket.pending) tvlx_message_free(block);
  socket.pending.clear();
  socket.pending_bytes = 0;
}

// The front block stays in the queue while it is being written and leaves it only in the
// completion. A non-empty queue therefore means a write is in progress, and async_send relies on
// that to keep a single write at a time; two at once could mix their bytes.
void write_next(std::shared_ptr<void> owner, TVLX_SOCKET& socket, std::shared_ptr<TvlxStreamSocket> s) {
  if (socket.pending.empty()) return;
  __TVLX_MESSAGE_HEADER* const block = socket.pending.front().first;
  const size_t size = socket.pending.front().second;
  asio::async_write(*s, asio::buffer(block, size), [owner, &socket, s, block, size](boost::system::error_code ec,
                                                                                     size_t written) {
    // tvlx_server_core_socket_on_write
    if (ec) {
      TVLX_LOG_AS("tvlx_server_core_socket_on_write", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                  L"failed to send to client(device) socket. error_code: %d (%hs)", ec.value(), ec.message().c_str());
    } else if (written != size) {
      TVLX_LOG_AS("tvlx_server_core_socket_on_write", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                  L"buffer_length: %d, written: %d", static_cast<int>(size), static_cast<int>(written));
    }
    // A close may have freed and removed the block before this completion ran. Comparing the
    // pointer first keeps it from being freed twice and its size from being subtracted twice.
    if (socket.pending.empty() || socket.pending.front().first != block) return;  // dropped by a close
    tvlx_message_free(block);
    socket.pending.pop_front();
    socket.pending_bytes -= size;
    // After an error or a replaced connection the remaining blocks cannot follow on this stream,
    // so they are freed instead of sent.
    if (ec || current(socket) != s) {
      drop_pending(socket);
      return;
    }
    write_next(owner, socket, s);
  });
}

}  // namespace

bool tvlx_server_core_socket_tcp_endpoint(const std::string& address, uint16_t port, TvlxStreamEndpoint& out) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return false;
  out = TvlxStreamEndpoint(tcp::endpoint(ip, port));
  return true;
}

int tvlx_server_core_socket_connect_endpoint(TVLX_SOCKET& socket, const TvlxStreamEndpoint& endpoint,
                                             std::chrono::milliseconds timeout, boost::system::error_code& ec) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) {
    ec = asio::error::not_connected;
    return -1;
  }
  // The old connection is closed first, and the new stream is stored only after success, so a
  // failed connect leaves the record closed.
  tvlx_server_core_socket_close(socket);
  const bool is_tcp = endpoint.protocol().family() == AF_INET;
  socket.kind = is_tcp ? 0 : 1;
  auto s = std::make_shared<TvlxStreamSocket>(m->io_context);
  auto outcome = std::make_shared<Outcome>();
  asio::post(m->io_context, [s, endpoint, outcome] {
    s->async_connect(endpoint, [outcome](const boost::system::error_code& e) { outcome->finish(e, 0); });
  });
  bool finished = false;
  try {
    finished = outcome->wait(timeout);
  } catch (const boost::thread_interrupted&) {
    // The posted close holds its own reference to the stream, so this worker can unwind right away
    // without waiting for the I/O thread.
    asio::post(m->io_context, [s] {
      boost::system::error_code ignored;
      s->close(ignored);
    });
    throw;
  }
  if (!finished) {
    // The watchdog: cancel the connect on the I/O thread.
    asio::post(m->io_context, [s] {
      boost::system::error_code ignored;
      s->close(ignored);
    });
    // Gives the cancelled connect up to a second to complete. Its result is ignored: the caller
    // gets timed_out even if the connect succeeded in the meantime.
    outcome->wait(std::chrono::seconds(1));
    ec = asio::error::timed_out;
    return -1;
  }
  ec = outcome->ec;
  if (ec) return -1;
  if (is_tcp) {
    boost::system::error_code opt;
    // Turns off the delay that gathers small writes. A failure only costs latency, so it is logged
    // and the connection is kept.
    s->set_option(tcp::no_delay(true), opt);
    if (opt)
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_SOCKET, L"set_option error, ec;%d (%hs)", opt.value(), opt.message().c_str());
  }
  {
    boost::lock_guard<boost::mutex> guard(socket.lock);
    socket.socket = s;
    socket.open = true;
  }
  return 0;
}

int tvlx_server_core_socket_connect(TVLX_SOCKET& socket, const std::string& address, uint16_t port) {
  TvlxStreamEndpoint endpoint;
  // Preset because the address parser returns no error code; a bad address is then logged as
  // invalid_argument, while a failed connect overwrites the value.
  boost::system::error_code ec = asio::error::invalid_argument;
  if (!tvlx_server_core_socket_tcp_endpoint(address, port, endpoint) ||
      tvlx_server_core_socket_connect_endpoint(socket, endpoint, std::chrono::seconds(10), ec) != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connect error, address: %hs, port:%d, ec: %d (%hs)", address.c_str(),
             port, ec.value(), ec.message().c_str());
    return -1;
  }
  return 0;
}

int tvlx_server_core_socket_send(TVLX_SOCKET& socket, const void* data, size_t size, std::chrono::milliseconds timeout) {
  const auto s = current(socket);
  const auto m = tvlx_server_core_connection_manager();
  if (!s || !socket.open || !m) return -1;
  auto outcome = std::make_shared<Outcome>();
  // The data is copied so that a write still running after a timeout does not read the caller's
  // buffer.
  outcome->data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  asio::post(m->io_context, [s, outcome] {
    asio::async_write(*s, asio::buffer(outcome->data),
                      [outcome](const boost::system::error_code& e, size_t n) { outcome->finish(e, n); });
  });
  if (!outcome->wait(timeout)) {
    // Part of the data may already be on the wire, so a message sent later would start in the
    // middle of this one; the connection is given up.
    abandon(socket, s);
    TVLX_LOG_AS("TVLX_SOCKET::send", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"write failed. error_code : %d (%hs)",
                ETIMEDOUT, "timed out");
    return -1;
  }
  if (outcome->ec) {
    TVLX_LOG_AS("TVLX_SOCKET::send", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"write failed. error_code : %d (%hs)",
                outcome->ec.value(), outcome->ec.message().c_str());
    return -1;
  }
  return static_cast<int>(outcome->bytes);
}

int tvlx_server_core_socket_receive(TVLX_SOCKET& socket, void* data, size_t size, std::chrono::milliseconds timeout) {
  const auto s = current(socket);
  const auto m = tvlx_server_core_connection_manager();
  if (!s || !socket.open || !m) return -1;
  auto outcome = std::make_shared<Outcome>();
  outcome->data.resize(size);
  asio::post(m->io_context, [s, outcome] {
    asio::async_read(*s, asio::buffer(outcome->data),
                     [outcome](const boost::system::error_code& e, size_t n) { outcome->finish(e, n); });
  });
  bool finished = false;
  try {
    finished = outcome->wait(timeout);
  } catch (const boost::thread_interrupted&) {
    // A partly finished read has taken an unknown number of bytes from the stream, so the next
    // read would not start at a message boundary. The same holds for the timeout below.
    abandon(socket, s);
    throw;
  }
  if (!finished || outcome->ec) {
    if (!finished) abandon(socket, s);
    const auto ec = finished ? outcome->ec : boost::system::error_code(asio::error::timed_out);
    TVLX_LOG_AS("TVLX_SOCKET::receive", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                L"receive failed. error_code : %d (%hs) ", ec.value(), ec.message().c_str());
    return -1;
  }
  // The caller's buffer is written only here, after a full read; on any failure it keeps its old
  // content.
  std::memcpy(data, outcome->data.data(), size);
  return static_cast<int>(size);
}

int tvlx_server_core_socket_async_send(std::shared_ptr<void> owner, TVLX_SOCKET& socket,
                                       __TVLX_MESSAGE_HEADER* buffer, size_t size) {
  if (buffer == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"buffer is not vaild.");
    return -1;
  }
  if (size == 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"zero buffer size");
    return -1;
  }
  const auto s = current(socket);
  const auto m = tvlx_server_core_connection_manager();
  if (!s || !socket.open || !m) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, socket.kind == 0 ? L"client socket closed." : L"client stream socket closed.");
    return -1;
  }
  // The write queue lives on the I/O thread: each message goes out whole.
  asio::post(m->io_context, [owner, &socket, s, buffer, size] {
    // The connection may have been closed or replaced since the post. The caller was already told
    // 0 and no longer owns the block, so it is freed here.
    if (current(socket) != s || !s->is_open()) {
      tvlx_message_free(buffer);
      return;
    }
    // Written as a subtraction so that a huge size cannot overflow a sum; pending_bytes never
    // exceeds the limit, so the difference cannot wrap. With 4,000,000 of the 4,194,304 bytes
    // queued, a block of 194,304 still fits and one of 194,305 closes the connection.
    if (size > TVLX_SOCKET_MAX_QUEUED_BYTES - socket.pending_bytes) {
      // A peer that does not read would otherwise grow this queue without end.
      TVLX_LOG_AS("tvlx_server_core_socket_async_send", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                  L"peer does not read: %d bytes queued, connection closed", static_cast<int>(socket.pending_bytes));
      tvlx_message_free(buffer);
      close_now(socket, s);
      drop_pending(socket);
      return;
    }
    socket.pending.emplace_back(buffer, size);
    socket.pending_bytes += size;
    // A size of 1 means the queue was idle. Otherwise the completion of the running write picks
    // this block up in its turn.
    if (socket.pending.size() == 1) write_next(owner, socket, s);
  });
  return 0;
}

void tvlx_server_core_socket_async_read(std::shared_ptr<void> owner, TVLX_SOCKET& socket, void* buffer, size_t size,
                                        TvlxReadHandler handler) {
  const auto s = current(socket);
  const auto m = tvlx_server_core_connection_manager();
  // Without a manager nothing starts and the handler is not called.
  if (!m) return;
  auto start = [owner, s, buffer, size, handler = std::move(handler)]() mutable {
    if (!s || !s->is_open()) {
      handler(asio::error::not_connected, 0);
      return;
    }
    asio::async_read(*s, asio::buffer(buffer, size),
                     [owner, s, handler = std::move(handler)](const boost::system::error_code& ec, size_t n) {
                       handler(ec, n);
                     });
  };
  // On the I/O thread the read starts in place, so with a closed stream the handler runs before
  // this function returns. Callers there must not hold a lock that the handler takes.
  if (tvlx_server_core_on_io_thread(*m)) start();
  else asio::post(m->io_context, std::move(start));
}

void tvlx_server_core_socket_close(TVLX_SOCKET& socket) {
  const auto s = current(socket);
  if (!s) return;
  if (!run_on_io([&socket, s] {
        close_now(socket, s);
        // If another connect stored a new stream meanwhile, the queue may hold that connection's
        // blocks and is left alone.
        if (current(socket) == s) drop_pending(socket);
      }))
    abandon(socket, s);
  // Also covers a stream that was already closed, for which close_now returns before clearing
  // open.
  mark_closed(socket, s);
}

void tvlx_server_core_socket_cleanup(TVLX_SOCKET& socket) {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==>");
  tvlx_server_core_socket_close(socket);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<==");
}
