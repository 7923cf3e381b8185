// The pure pieces of the update check: OS ranges, version texts and the
// package names that may become a file name.
#include <gtest/gtest.h>

#include "agent/services/update_info.h"

namespace {

using tvlx::agent::IsOsVersionInRange;
using tvlx::agent::IsSafePackageName;
using tvlx::agent::ParseVersion;
using tvlx::agent::UpdateVersion;

// Both ends belong to the range (6.3 passes a limit of 6.3, 6.4 does not) and an empty bound
// leaves its side open. A bound without two plain numbers, such as "10" or " 10.0", puts every
// version out instead of counting as open, while text after the second number is ignored.
TEST(UpdateOsRange, BoundsAsTheDocumentWritesThem) {
  struct Case {
    unsigned major, minor;
    const char* from;
    const char* to;
    bool in;
  } cases[] = {
      {10, 0, "10.0", "", true},   {11, 5, "10.0", "", true},  {6, 3, "10.0", "", false},
      {10, 0, "", "", true},       {10, 0, "10", "", false},   {10, 0, " 10.0", "", false},
      {10, 0, "10.", "", false},   {10, 0, "6.1", "6.3", false}, {6, 2, "6.1", "6.3", true},
      {6, 3, "", "6.3", true},     {6, 4, "", "6.3", false},   {10, 0, "10.0.1", "10.0.x", true},
      {10, 0, "a.0", "", false},   {10, 0, "", "11.-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOsVersionInRange(c.major, c.minor, c.from, c.to), c.in)
        << c.major << "." << c.minor << " in [" << c.from << ", " << c.to << "]";
  }
}

TEST(UpdateVersionText, MissingPartsZeroAndNegativePartsZero) {
  EXPECT_EQ(ParseVersion("1.2"), (UpdateVersion{1, 2, 0, 0}));
  // A negative part becomes 0 without ending the parse: 3 and 4 keep their places.
  EXPECT_EQ(ParseVersion("1.-2.3.4"), (UpdateVersion{1, 0, 3, 4}));
  EXPECT_EQ(ParseVersion("2.0.11.0"), (UpdateVersion{2, 0, 11, 0}));
  EXPECT_EQ(ParseVersion("x"), (UpdateVersion{0, 0, 0, 0}));
}

TEST(UpdatePackageName, OnlyAPlainFileName) {
  // Leading dots alone are no reason to refuse: "..x" passes, while exactly "." and ".." name
  // folders.
  for (const char* good : {"Tavolinex_setup.exe", "a", "setup 2.0.12.exe", "..x"}) {
    EXPECT_TRUE(IsSafePackageName(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "a\tb", "a\nb", "\x7f"}) {
    EXPECT_FALSE(IsSafePackageName(bad)) << bad;
  }
  // One character more than the 255 bytes common Linux file systems allow in a name.
  EXPECT_FALSE(IsSafePackageName(std::string(256, 'a')));
}

}  // namespace
