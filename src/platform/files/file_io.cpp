/*
 * Reads, replaces, renames and deletes files by path, reporting failures in two styles. The first
 * group fills an optional string with the system's error text; the second, after the reopened
 * namespace, gives a Windows error code. Both failure helpers return false, so a caller can return
 * their result directly. They take the code as a value because cleanup calls in between may
 * overwrite errno.
 */
#include "platform/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdio.h>  // renameat2

#include "platform/files/module_path.h"

namespace tvlx::platform {
namespace {

bool fail(std::string* error, int code) {
  if (error != nullptr) *error = std::strerror(code);
  return false;
}

// Loops because write may accept part of the data; the accepted bytes are cut from the front. On
// false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FileStatus file_status(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return FileStatus::Found;
  // stat follows links, so a link whose target is gone also counts as not found. The error text is
  // left alone in this case.
  if (errno == ENOENT || errno == ENOTDIR) return FileStatus::NotFound;
  fail(error, errno);
  return FileStatus::Error;
}

std::optional<std::string> read_file(const std::string& path, size_t max_size, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    fail(error, code);
    return std::nullopt;
  }
  // Refuses an oversized file before reading any of it.
  if (static_cast<unsigned long long>(st.st_size) > max_size) {
    ::close(fd);
    fail(error, EFBIG);
    return std::nullopt;
  }
  std::string data;
  char buf[8192];
  // Bounded by max_size + 1 bytes even if the file grows while it is read.
  while (data.size() <= max_size) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      fail(error, code);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Catches growth after the size check: with a limit of 100, a file that had 100 bytes then and
  // 150 when read is refused here. Exactly 100 bytes pass.
  if (data.size() > max_size) {
    fail(error, EFBIG);
    return std::nullopt;
  }
  return data;
}

bool truncate_file(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error, errno);
  ::close(fd);
  return true;
}

// The order matters: write, fsync, close, then rename. The temporary name is fixed, so two writers
// of the same path must not run at once.
bool write_file_atomically(const std::string& path, std::string_view data, std::string* error) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error, errno);
  // Data goes to disk before the rename; otherwise a crash could leave the new name on an
  // incomplete file.
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    // Saved first, since close and unlink may change errno.
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error, code);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(error, code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(error, code);
  }
  // The rename itself reaches the disk with the folder's entry.
  std::string folder = folder_of(path);
  if (folder.empty()) folder = ".";
  // Best effort: the new file is already in place, so a failure to open or sync the folder does
  // not change the result.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool rename_file(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(error, errno);
  return true;
}


}  // namespace tvlx::platform

namespace tvlx::platform {
namespace {

// Anything without a case of its own, such as EACCES or EXDEV, becomes 5.
uint32_t windows_error_of(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return 2;  // ERROR_FILE_NOT_FOUND
    case EEXIST:
      return 183;  // ERROR_ALREADY_EXISTS
    case ENOSPC:
      return 112;  // ERROR_DISK_FULL
    default:
      return 5;  // ERROR_ACCESS_DENIED
  }
}

bool failed(uint32_t* error, int code) {
  if (error != nullptr) *error = windows_error_of(code);
  return false;
}

}  // namespace

bool delete_file(const std::string& path, uint32_t* error) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder passes the folder test and unlink removes
  // the link, not its target.
  if (::lstat(path.c_str(), &st) != 0) return failed(error, errno);
  if (S_ISDIR(st.st_mode)) return failed(error, EACCES);
  if (::unlink(path.c_str()) != 0) return failed(error, errno);
  return true;
}

bool move_file_no_replace(const std::string& from, const std::string& to, uint32_t* error) {
  // The kernel checks and renames in one step, so no file can appear at the target in between. An
  // existing target gives EEXIST, reported as 183.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return failed(error, errno);
  return true;
}

}  // namespace tvlx::platform
