// A window reachable by class name from the user's other processes, in
// place of a registered window class with FindWindowW and PostMessageW: the
// window listens on a socket named after its class in the session's private
// runtime folder; a poster connects, sends one message and leaves. Only
// processes of the same user are heard.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tvlx::platform {

class WindowClassListener {
 public:
  // Called on the listener's thread for each message posted.
  using Handler = std::function<void(uint32_t message, uint64_t wparam, int64_t lparam)>;

  // Null when the socket cannot be made (logged by the caller).
  static std::unique_ptr<WindowClassListener> create(const std::string& class_name, Handler handler);
  ~WindowClassListener();

  void start();
  void stop();
  void join();

 private:
  WindowClassListener(int listen_fd, int wake_read, int wake_write, std::string path, Handler handler);
  void run();

  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::string path_;
  Handler handler_;
  std::thread thread_;
};

// FindWindowW by class, then PostMessageW: false when no such window listens.
bool post_to_window_class(const std::string& class_name, uint32_t message, uint64_t wparam, int64_t lparam);

}  // namespace tvlx::platform
