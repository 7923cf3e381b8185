/*
 * Checks sealing and opening of data under a per-user key file, and the random byte source. The
 * fixture points the RoamingAppData folder at a fresh temporary root, so the first protect_data
 * call of a test creates its own key there. The tests then alter the blob, the key file or its
 * permissions and expect a refusal, not wrong data.
 */
#include "platform/security/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/known_folders.h"
#include "platform/security/random.h"

namespace fs = std::filesystem;
using tvlx::platform::KnownFolder;

namespace {

class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("tvlx-dp-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    tvlx::platform::set_known_folder_override(KnownFolder::RoamingAppData, root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path key_file() const { return root_ / "tvlx-protect" / "user.key"; }
  fs::path root_;
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list) { return list; }

}  // namespace

TEST_F(DataProtectionTest, RoundTripsAndKeepsTheKeyPrivate) {
  const auto data = bytes({0x78, 0x56, 0x34, 0x12});
  const auto sealed = tvlx::platform::protect_data(data);
  ASSERT_TRUE(sealed);
  // std::search returns the end of the blob when the plain bytes occur nowhere in it.
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), data.begin(), data.end()), sealed->end());
  EXPECT_EQ(tvlx::platform::unprotect_data(*sealed), data);
  // A fresh nonce every time.
  EXPECT_NE(tvlx::platform::protect_data(data), sealed);

  struct stat st {};
  ASSERT_EQ(stat(key_file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataProtectionTest, RefusesAlteredBlobsAndOtherKeys) {
  const auto sealed = *tvlx::platform::protect_data(bytes({1, 2, 3, 4}));
  // Flipping one bit at each position in turn shows that no byte of the blob can change unnoticed.
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto altered = sealed;
    altered[i] ^= 0x01;
    EXPECT_FALSE(tvlx::platform::unprotect_data(altered)) << i;
  }
  EXPECT_FALSE(tvlx::platform::unprotect_data({}));
  EXPECT_FALSE(tvlx::platform::unprotect_data(std::vector<uint8_t>(sealed.begin(), sealed.begin() + 20)));
  // Another user's key (here: a new key) cannot open it.
  fs::remove(key_file());
  EXPECT_FALSE(tvlx::platform::unprotect_data(sealed));
}

TEST_F(DataProtectionTest, KeyFileOthersCanReadIsNotUsed) {
  ASSERT_TRUE(tvlx::platform::protect_data(bytes({1})));
  // The call above made the key file; group read turns its mode 0600 into 0640, which is enough
  // for protect_data to refuse the key.
  fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(tvlx::platform::protect_data(bytes({1})));
}

TEST(RandomBytes, FillsLargeAndEmptyBuffers) {
  std::vector<uint8_t> a(1 << 16), b(1 << 16);
  ASSERT_TRUE(tvlx::platform::random_bytes(a.data(), a.size()));
  ASSERT_TRUE(tvlx::platform::random_bytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // A null pointer is accepted when the length is zero.
  EXPECT_TRUE(tvlx::platform::random_bytes(nullptr, 0));
}
