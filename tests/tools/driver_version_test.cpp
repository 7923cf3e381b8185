// Driver version order: four decimal parts compared as numbers.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_files.h"
#include "tools/driver_installer/driver_version.h"

namespace {

// The expected code describes the installed version against the package: 1001 the same, 1002
// lower, 1003 higher, and 1 when either one cannot be ordered.
struct Case {
  const char* installed;
  const char* package;
  int code;
};

TEST(DriverVersion, ComparesPartsAsNumbers) {
  const Case cases[] = {
      {"1.0.5.0", "1.0.12.0", 1002},  {"1.0.12.0", "1.0.5.0", 1003}, {"2.0.11.0", "2.0.11.0", 1001},
      {"2.0.11.1", "2.0.11.0", 1003}, {"1.9.9.9", "2.0.0.0", 1002},   {"65535.0.0.0", "65534.9.9.9", 1003},
      {"00002.0.0.0", "2.0.0.0", 1001},
      // Anything but four parts of digits, each within 16 bits, cannot be ordered.
      {"65536.0.0.0", "1.0.0.0", 1}, {"1.0.0", "1.0.0.0", 1},      {"1.0.0.0.0", "1.0.0.0", 1},
      {"1.0.0.0", "1..0.0", 1},      {"+1.0.0.0", "1.0.0.0", 1},   {"1.0.0. 1", "1.0.0.1", 1},
      {"1.0.0.0x1", "1.0.0.1", 1},   {"1.0.0.-1", "1.0.0.0", 1},   {"", "1.0.0.0", 1},
      {"123456.0.0.0", "1.0.0.0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareDriverVersions(c.installed, c.package), c.code) << c.installed << " vs " << c.package;
}

// "2.0.11" has two dots and "1.2.3.4.5" has four, so both read as empty. A value without a comma
// counts whole, and neither the key's case nor spaces around the version matter.
TEST(DriverVersion, InfVersionIsThePartAfterTheLastCommaWithThreeDots) {
  tvlx::test::TempFolder folder;
  const std::pair<const char*, const char*> cases[] = {
      {"DriverVer=01/01/2025,2.0.11.0", "2.0.11.0"},
      {"driverver = 01/01/2025, 1.2.3.4 ", "1.2.3.4"},
      {"DriverVer=01/01/2025,2.0.11", ""},
      {"DriverVer=01/01/2025,1.2.3.4.5", ""},
      {"DriverVer=2.0.11.0", "2.0.11.0"},
      {"", ""},
  };
  for (const auto& [line, expected] : cases) {
    const std::string inf = folder.path() + "/x.inf";
    std::ofstream(inf) << "[Version]\nSignature=\"$WINDOWS NT$\"\n" << line << "\n[Other]\nDriverVer=1,9.9.9.9\n";
    EXPECT_EQ(ReadInfDriverVersion(inf), expected) << line;
  }
}

}  // namespace
