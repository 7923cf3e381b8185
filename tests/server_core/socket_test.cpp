// The socket wrapper's promises to worker threads: a close started from a
// worker has run on the I/O thread before the call returns, even when the
// worker is being stopped, since the close refers to the caller's socket;
// and work a worker gave up waiting for never touches that worker's objects
// once it has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "server_core/connection/connection_manager.h"
#include "server_core/connection/socket.h"

namespace {

namespace asio = boost::asio;

TEST(SocketClose, InterruptedWorkerStillWaitsForTheIoThread) {
  ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
  const auto m = tvlx_server_core_connection_manager();
  ASSERT_TRUE(m);

  asio::io_context listener_io;
  asio::ip::tcp::acceptor listener(listener_io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto socket = std::make_unique<TVLX_SOCKET>();
  ASSERT_EQ(tvlx_server_core_socket_connect(*socket, "127.0.0.1", listener.local_endpoint().port()), 0);

  // Hold the I/O thread so the close waits in the queue.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  asio::post(m->io_context, [&] {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return release; });
  });

  std::atomic<bool> returned{false};
  boost::thread worker([&] {
    try {
      tvlx_server_core_socket_close(*socket);
    } catch (const boost::thread_interrupted&) {
    }
    returned = true;
  });
  worker.interrupt();
  // The worker must still be waiting while the I/O thread is held.
  EXPECT_FALSE(worker.try_join_for(boost::chrono::seconds(2)));
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(socket->open.load());
  // Freed only now, as a client context is once its worker has returned.
  socket.reset();
  tvlx_server_core_connection_manager_cleanup();
}

// Holds the connection manager's I/O thread until released (its state
// shared with the held thread, which may still wake after this is gone).
class IoHold {
 public:
  explicit IoHold(asio::io_context& io) {
    asio::post(io, [state = state_] {
      std::unique_lock<std::mutex> guard(state->lock);
      state->changed.wait(guard, [&] { return state->released; });
    });
  }
  ~IoHold() {
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Whether the peer reads its end of the stream within 30 s (after what was sent).
bool peer_sees_end(int fd) {
  char buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return false;
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return true;
  }
}

// A send that times out, and a close that gave up on a stalled I/O thread,
// return to a caller that then frees its socket (as a context goes once its
// worker returned) and its data: what still runs on the I/O thread owns what
// it touches, and the connection is still closed.
TEST(SocketGiveUp, WorkLeftOnTheIoThreadOwnsWhatItTouches) {
  ASSERT_EQ(tvlx_server_core_connection_manager_init(), 0);
  const auto m = tvlx_server_core_connection_manager();
  ASSERT_TRUE(m);
  asio::io_context listener_io;
  asio::ip::tcp::acceptor listener(listener_io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const std::pair<const char*, std::function<void(TVLX_SOCKET&)>> cases[] = {
      {"send", [](TVLX_SOCKET& socket) {
         std::vector<uint8_t> data(64, 7);
         EXPECT_EQ(tvlx_server_core_socket_send(socket, data.data(), data.size(), std::chrono::milliseconds(100)), -1);
       }},
      {"close", [](TVLX_SOCKET& socket) { tvlx_server_core_socket_close(socket); }},
  };
  for (const auto& [name, give_up] : cases) {
    SCOPED_TRACE(name);
    auto socket = std::make_unique<TVLX_SOCKET>();
    ASSERT_EQ(tvlx_server_core_socket_connect(*socket, "127.0.0.1", listener.local_endpoint().port()), 0);
    asio::ip::tcp::socket peer = listener.accept();
    {
      IoHold hold(m->io_context);
      give_up(*socket);
      EXPECT_FALSE(socket->open.load());
      socket.reset();
    }
    // Everything queued behind the hold has run once this has.
    std::promise<void> drained;
    asio::post(m->io_context, [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(peer_sees_end(peer.native_handle()));
  }
  tvlx_server_core_connection_manager_cleanup();
}

}  // namespace
