// Temporary folders and small file helpers for the zip writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zip_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvlx_zip_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes a file in the folder and returns its path.
  std::string write(const std::string& name, const std::string& data) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string TempDir::write(const std::string& name, const std::string& data) const {
  const std::string path = file(name);
  write_file(path, data);
  return path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entry count of the end record, which a closed archive ends with.
inline uint16_t end_record_entries(const std::string& archive) {
  if (archive.size() < 22 || archive.compare(archive.size() - 22, 4, "PK\x05\x06") != 0) {
    ADD_FAILURE() << "no end record";
    return 0;
  }
  uint16_t count;
  std::memcpy(&count, archive.data() + archive.size() - 22 + 10, sizeof(count));
  return count;
}

}  // namespace zip_test
