#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace tvlx::test {

std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "program";
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

TestFolders::TestFolders(const std::string& name) {
  // A name of its own, made by the system: the process id alone repeats
  // across test programs that run in a PID namespace of their own (each is
  // process 1 there), so two runs of one test at once shared a folder.
  std::string pattern = (fs::temp_directory_path() / ("tvlx-" + name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a test folder: " + pattern);
  root_ = pattern;
  fs::create_directories(program());
  fs::create_directories(logs());
  // Set before any thread of the test starts.
  for (const auto& entry : environment()) {
    const auto eq = entry.find('=');
    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

TestFolders::~TestFolders() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::string> TestFolders::environment() const {
  return {"TVLX_PROGRAM_FOLDER=" + program(), "TVLX_FOLDER_PROGRAMDATA=" + logs(),
          "TVLX_FOLDER_LOCALAPPDATA=" + logs(), "TVLX_FOLDER_ROAMINGAPPDATA=" + root_ + "/roaming",
          "TVLX_TEST_CLOCK=fast",
          // No test reaches a usbmux daemon of the machine by accident,
          "TVLX_USBMUX_ADDRESS=unix:" + root_ + "/no-usbmuxd",
          // nor the machine's adb (an adb test puts one in the program folder),
          "TVLX_SYSTEM_ADB=" + root_ + "/no-adb",
          // nor its DNS-SD service: the discovery browses a network of its own with nothing on it.
          std::string("TVLX_DNS_SD_LIBRARY=") + TVLX_EMPTY_DNS_SD};
}

}  // namespace tvlx::test
