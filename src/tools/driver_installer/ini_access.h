// CIniAccess: reads keys of an INF or INI file by path.
#pragma once

#include <string>

class CIniAccess {
 public:
  explicit CIniAccess(std::string path) : path_(std::move(path)) {}
  // The key's value (at most `max_chars` - 1 characters), empty when missing.
  std::string ReadString(const std::string& section, const std::string& key, size_t max_chars = 260) const;

 private:
  std::string path_;
};
