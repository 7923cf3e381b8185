/*
 * Serves one Unix socket path: an accepting thread takes clients, and each accepted client gets a
 * thread that reads framed requests and passes them to the target. A session begins with a reply
 * of id 0 carrying the on_create status; after the request loop, what is still pending is
 * cancelled before on_close. Workers sit in a list under workers_lock_ and are joined by the
 * accepting thread or by stop(). Listening can be stopped and started again, but stop() is final.
 */
#include "platform/host/endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/devices/device_frame.h"

namespace tvlx::host {

namespace frame = platform::frame;
using platform::SocketIo;

namespace {
// A request's input must follow its header promptly.
constexpr int kInputWaitMs = 5000;
}  // namespace

Endpoint::Endpoint(std::string path, EndpointTarget* target) : path_(std::move(path)), target_(target) {}

Endpoint::~Endpoint() { stop(); }

bool Endpoint::start_listening() {
  std::lock_guard lock(listen_lock_);
  if (stopping_) return false;
  if (listen_fd_ >= 0) return true;
  const int fd = platform::unix_listen(path_);
  if (fd < 0) return false;
  listen_fd_ = fd;
  // The descriptor is passed by value, so the thread never reads listen_fd_, which belongs to
  // listen_lock_.
  accept_thread_ = std::thread([this, fd] { accept_loop(fd); });
  return true;
}

void Endpoint::stop_listening() {
  std::lock_guard lock(listen_lock_);
  if (listen_fd_ < 0) return;
  // The path goes first, so no new client finds it. Shutting the socket down ends accept4, and
  // closing waits for the join so that the number cannot be reused under the thread. Clients
  // already connected stay.
  unlink(path_.c_str());
  platform::socket_shutdown(listen_fd_);
  if (accept_thread_.joinable()) accept_thread_.join();
  platform::socket_close(listen_fd_);
  listen_fd_ = -1;
}

void Endpoint::stop() {
  // Set first, so start_listening cannot open the socket again.
  stopping_ = true;
  stop_listening();
  std::list<Worker> workers;
  {
    std::lock_guard lock(workers_lock_);
    // Splicing moves the entries without changing their addresses, so the pointers the serving
    // threads hold stay valid.
    workers.splice(workers.end(), workers_);
  }
  // All are shut down before the first join, so the sessions end side by side.
  for (auto& worker : workers) worker.connection->shut_down();
  for (auto& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
}

void Endpoint::reap_finished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(workers_lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // Taken before the splice, after which `it` belongs to the other list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (auto& worker : finished)
    if (worker.thread.joinable()) worker.thread.join();
}

void Endpoint::accept_loop(int listen_fd) {
  for (;;) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    // Ended sessions are collected when a client arrives, before the count below, so they do not
    // use up kMaxConnections.
    reap_finished();
    unsigned uid = 0;
    if (!platform::socket_peer_trusted(fd) || !platform::socket_peer_uid(fd, &uid)) {
      platform::socket_close(fd);
      continue;
    }
    std::lock_guard lock(workers_lock_);
    if (stopping_ || workers_.size() >= kMaxConnections) {
      platform::socket_close(fd);
      continue;
    }
    // Filled under the lock, so a scan of the list does not meet a half-built entry.
    Worker& worker = workers_.emplace_back();
    worker.connection = std::make_shared<Connection>(fd, uid);
    worker.thread = std::thread([this, w = &worker] { serve(w); });
  }
}

void Endpoint::serve(Worker* worker) {
  const std::shared_ptr<Connection> connection = worker->connection;
  const int fd = connection->fd();
  const NtStatus opened = target_->on_create(*connection);
  const bool open_sent = connection->send_reply(0, opened, 0, nullptr, 0);
  if (platform::nt_success(opened) && open_sent) {
    for (;;) {
      frame::RequestHeader header{};
      if (platform::socket_read_exact(fd, &header, sizeof header, -1) != SocketIo::ok) break;
      // Id 0 is kept for the opening reply.
      if (header.magic != frame::kMagic || header.id == 0) break;
      if (header.kind == frame::kKindCancel) {
        // A cancel for an id no longer pending is ignored, since the request may have finished
        // meanwhile.
        if (auto request = connection->find_pending(header.id)) target_->on_cancel(request);
        continue;
      }
      // Sizes are checked before the buffer is allocated. An id still pending ends the session, as
      // it would replace the earlier request in the map.
      if (header.kind != frame::kKindIoControl || header.input_length > frame::kMaxBytes ||
          header.output_length > frame::kMaxBytes || connection->find_pending(header.id))
        break;
      std::vector<uint8_t> input(header.input_length);
      if (!input.empty() &&
          platform::socket_read_exact(fd, input.data(), input.size(), kInputWaitMs) != SocketIo::ok)
        break;
      auto request = std::make_shared<IoRequest>(connection, header.id, header.control_code,
                                                 std::move(input), header.output_length,
                                                 connection->peer_uid());
      // Registered before the target sees it, so it can be found from the moment work on it
      // starts.
      connection->add_pending(request);
      target_->on_io_control(request);
    }
    // The handle is gone: its requests are given up, and no reply goes out.
    connection->shut_down();
    for (auto& request : connection->take_pending()) target_->on_cancel(request);
    target_->on_close(*connection);
  }
  connection->close();
  // Set after close(), which may wait for the writer; otherwise reap_finished could hold up the
  // accepting thread for that time.
  worker->done = true;
}

}  // namespace tvlx::host
