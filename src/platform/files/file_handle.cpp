/*
 * Owns one POSIX descriptor together with the path it was opened by, with -1 standing for none.
 * The factory functions return an empty handle on failure, so callers check valid() before use.
 * Moving hands the descriptor over, which leaves one owner to close it.
 */
#include "platform/files/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tvlx::platform {

FileHandle::~FileHandle() { close(); }

// The exchange leaves the source at -1, so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the file it is meant to keep. The result of closing
  // the old file is dropped here; call close() first where it matters.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileHandle FileHandle::create_always(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  return FileHandle(fd, path);
}

FileHandle FileHandle::create_new_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  return FileHandle(fd, path);
}

FileHandle FileHandle::open_read(const std::string& path) {
  // Non-blocking so that a pipe cannot hold the open; refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  // Wrapped before the checks, so each refusal below also closes the descriptor.
  FileHandle file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Clears just the non-blocking bit and keeps the other status flags.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return file;
}

int64_t FileHandle::read(void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t FileHandle::read_at(uint64_t offset, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A single write may take less than asked: if 4 of 10 bytes go out, the next round sends 6 from
// offset 4. A result below size means an error stopped it.
size_t FileHandle::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FileHandle::seek(uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// Closing an empty handle succeeds, so an explicit close followed by the destructor is harmless.
bool FileHandle::close() {
  if (fd_ < 0) return true;
  // The descriptor is gone after close even when it fails: never retry it.
  return ::close(std::exchange(fd_, -1)) == 0;
}

}  // namespace tvlx::platform
