// A listening device-interface socket and the threads that serve its open
// handles. Only peers of this user (or root) are served.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/connection.h"
#include "platform/host/io_request.h"

namespace tvlx::host {

// What a device does with the handles of its interface.
class EndpointTarget {
 public:
  virtual ~EndpointTarget() = default;
  // Opening the device (IRP_MJ_CREATE); a failure refuses the handle.
  virtual NtStatus on_create(Connection& connection) = 0;
  // The request is completed now or later through IoRequest::complete.
  virtual void on_io_control(const std::shared_ptr<IoRequest>& request) = 0;
  // The caller gives the request up (a cancel, or closing its handle): it
  // is cancelled through the driver's cancel path, if it has one.
  virtual void on_cancel(const std::shared_ptr<IoRequest>& request) {}
  // The handle closed; its pending requests were given up first.
  virtual void on_close(Connection& connection) {}
};

class Endpoint {
 public:
  // The target must outlive stop().
  Endpoint(std::string path, EndpointTarget* target);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Listening starts and stops with the interface state; open handles stay.
  bool start_listening();
  void stop_listening();
  // Stops listening, ends every connection and joins every thread. Must not
  // be called while holding a lock that a request handler takes.
  void stop();
  const std::string& path() const { return path_; }

  static constexpr size_t kMaxConnections = 128;

 private:
  struct Worker {
    std::shared_ptr<Connection> connection;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop(int listen_fd);
  void serve(Worker* worker);
  void reap_finished();

  std::string path_;
  EndpointTarget* target_;
  int listen_fd_ = -1;
  std::mutex listen_lock_;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex workers_lock_;
  std::list<Worker> workers_;
};

}  // namespace tvlx::host
