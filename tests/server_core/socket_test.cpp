// The socket wrapper's promise to worker threads: a close started from a
// worker has run on the I/O thread before the call returns, even when the
// worker is being stopped, since the close refers to the caller's socket.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <mutex>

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

}  // namespace
