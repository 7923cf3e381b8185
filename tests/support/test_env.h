// A private folder per test and the environment that points the product's
// folders into it: the program folder (configuration.ini), ProgramData and
// local data (logs), the roaming folder (data-protection key), and the fast
// test clock.
#pragma once

#include <string>
#include <vector>

namespace tvlx::test {

// "Suite-Name" of the running GoogleTest test, usable in a file name.
std::string current_test_name();

class TestFolders {
 public:
  explicit TestFolders(const std::string& name);
  ~TestFolders();
  TestFolders(const TestFolders&) = delete;
  TestFolders& operator=(const TestFolders&) = delete;

  const std::string& root() const { return root_; }
  std::string program() const { return root_ + "/program"; }
  std::string logs() const { return root_ + "/logs"; }
  std::string config_file() const { return program() + "/configuration.ini"; }
  // The environment entries as "NAME=value", for child processes.
  std::vector<std::string> environment() const;

 private:
  std::string root_;
};

}  // namespace tvlx::test
