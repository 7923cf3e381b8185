// An open file, in place of a file handle: created for writing or opened for
// reading, written, read and positioned with every failure reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvlx::platform {

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Creates the file or truncates an existing one, for writing.
  static FileHandle create_always(const std::string& path);
  // Creates a file that must not exist yet, never through a link, readable
  // and writable by this user only: for files whose name others may guess.
  static FileHandle create_new_private(const std::string& path);
  // Opens an existing regular file for reading. Folders, devices and pipes
  // are refused, as a plain file open refuses them on Windows (a pipe or a
  // device could also block or never end).
  static FileHandle open_read(const std::string& path);

  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int native() const { return fd_; }

  // Bytes read (0 at the end), or -1 on an error.
  int64_t read(void* buffer, size_t size);
  // The same at an offset, leaving the position alone.
  int64_t read_at(uint64_t offset, void* buffer, size_t size);
  // Writes all of it unless an error stops it; returns the bytes written.
  size_t write(const void* data, size_t size);
  bool seek(uint64_t offset);
  // False when closing reports an error (data that could not be stored).
  bool close();

 private:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace tvlx::platform
