// Files for tests: a private temporary folder, and the UTF-16LE text the
// product's log files hold.
#pragma once

#include <string>

namespace tvlx::test {

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file's UTF-16LE code units as they stand (a byte-order mark included);
// empty when it cannot be read.
std::u16string read_utf16le_file(const std::string& path);

}  // namespace tvlx::test
