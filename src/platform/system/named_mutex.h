// A named mutex of the user's session, in place of CreateMutexW with
// initial ownership: an exclusive lock on a file in the user's runtime
// folder ($XDG_RUNTIME_DIR, else a 0700 folder of the user under the
// temporary folder). The lock goes with the process, also when it dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tvlx::platform {

constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorTimeout = 1460;

class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // The owned mutex; or null with `error` set: kErrorAlreadyExists when
  // another process holds it, another Windows error code otherwise.
  static std::unique_ptr<NamedMutex> create_owned(const std::string& name, uint32_t* error);
  // The mutex whose lock file is `lock_file` (created 0600 when missing),
  // waited for at most `timeout` on the product's clock (WaitForSingleObject
  // on an opened mutex); null with kErrorTimeout when another process still
  // holds it, another Windows error code when the file cannot be used.
  static std::unique_ptr<NamedMutex> wait_owned_at(const std::string& lock_file, std::chrono::milliseconds timeout,
                                                   uint32_t* error);
  void release();

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_;
};

// The session's private runtime folder for this product ("tavolinex" in it),
// created 0700 when missing; empty when it cannot be made safe.
std::string session_runtime_folder();

}  // namespace tvlx::platform
