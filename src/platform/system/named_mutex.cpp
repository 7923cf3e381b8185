/*
 * Builds a mutex between processes from an exclusive flock on a file, with the open descriptor
 * standing for ownership. create_owned checks the name, finds the session folder and tries the
 * lock once; wait_owned_at takes a ready path and tries again until a deadline. Both close the
 * descriptor on failure and hand it to a NamedMutex on success, whose release closes it. The lock
 * file itself stays on disk.
 */
#include "platform/system/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/known_folders.h"
#include "platform/system/clock.h"

namespace tvlx::platform {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidName = 123;

// A folder of ours that nobody else can write into.
bool private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link fails the directory test even when it
  // points to a folder of ours.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

// How often a waiting process tries the lock again.
constexpr std::chrono::milliseconds kRetryInterval{50};

int open_lock_file(const std::string& path) {
  // The flock belongs to the open file, not to the process: without O_CLOEXEC a program started by
  // exec would inherit the descriptor and keep the lock held after release.
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// 0 when the lock is ours, else the Windows error of the attempt.
uint32_t try_lock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? kErrorAlreadyExists : kErrorAccessDenied;
}

bool valid_name(const std::string& name) {
  // With ".lock" added, 200 bytes stay within the usual limit of 255 for a file name.
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return name != "." && name != "..";
}

}  // namespace

std::string session_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime != nullptr && *runtime == '/') {
    base = runtime;
  } else {
    std::optional<std::string> temp = known_folder_path(KnownFolder::Temp);
    if (!temp) return {};
    base = *temp + "/tavolinex-" + std::to_string(geteuid());
    if (!private_folder(base)) return {};
  }
  std::string folder = base + "/tavolinex";
  return private_folder(folder) ? folder : std::string();
}

NamedMutex::~NamedMutex() { release(); }

void NamedMutex::release() {
  // Closing the descriptor drops the lock; the -1 lets the destructor run after an explicit
  // release without closing a number that may by then belong to another file.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::unique_ptr<NamedMutex> NamedMutex::create_owned(const std::string& name, uint32_t* error) {
  uint32_t ignored = 0;
  uint32_t& err = error != nullptr ? *error : ignored;
  if (!valid_name(name)) {
    err = kErrorInvalidName;
    return nullptr;
  }
  std::string folder = session_runtime_folder();
  if (folder.empty()) {
    err = kErrorAccessDenied;
    return nullptr;
  }
  int fd = open_lock_file(folder + "/" + name + ".lock");
  if (fd < 0) {
    err = kErrorAccessDenied;
    return nullptr;
  }
  if ((err = try_lock(fd)) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

std::unique_ptr<NamedMutex> NamedMutex::wait_owned_at(const std::string& lock_file, std::chrono::milliseconds timeout,
                                                      uint32_t* error) {
  uint32_t ignored = 0;
  uint32_t& err = error != nullptr ? *error : ignored;
  int fd = open_lock_file(lock_file);
  if (fd < 0) {
    err = kErrorAccessDenied;
    return nullptr;
  }
  const auto clock = get_clock();
  // The lock is tried before the clock is read, so a timeout of 0 still makes one attempt. An
  // error other than "held by another" ends the wait at once.
  const auto deadline = clock->now() + timeout;
  while ((err = try_lock(fd)) == kErrorAlreadyExists && clock->now() < deadline) clock->sleep_for(kRetryInterval);
  if (err != 0) {
    if (err == kErrorAlreadyExists) err = kErrorTimeout;
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

}  // namespace tvlx::platform
