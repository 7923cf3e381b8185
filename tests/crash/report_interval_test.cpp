// The error report interval on the test clock, and the attachment file's
// base64 at the block boundary.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "common/crash/crash_handler.h"
#include "common/text/base64.h"
#include "common/text/text.h"
#include "platform/files/known_folders.h"
#include "platform/system/clock.h"
#include "tests/support/test_files.h"

namespace {

using std::chrono::seconds;

class ReportInterval : public ::testing::Test {
 protected:
  void SetUp() override { tvlx::platform::set_clock(clock_); }
  void TearDown() override { tvlx::platform::set_clock(nullptr); }
  std::shared_ptr<tvlx::platform::FastClock> clock_ = std::make_shared<tvlx::platform::FastClock>();
};

TEST_F(ReportInterval, OneReportPerCodeWithinThreeHundredAndOneSeconds) {
  struct Step {
    const char16_t* code;
    seconds after;  // since the step before
    bool reported;
  };
  // Each table runs on fresh codes of its own, as the map lives for the process.
  const Step steps[] = {
      {u"T1-A0030002", seconds(0), true},   {u"T1-A0030002", seconds(0), false},
      {u"T1-A0030002", seconds(300), false},  // 300 s after the first report
      {u"T1-A0030002", seconds(1), true},     // 301 s: the interval is over
      {u"T1-A0030001", seconds(0), true},     // another code is independent
      {u"T1-A0030002", seconds(300), false}, {u"T1-A0030002", seconds(2), true},  // 302 s
  };
  for (const Step& step : steps) {
    clock_->sleep_for(step.after);
    EXPECT_EQ(TVLX_PIG::checkSendInterval(step.code), step.reported)
        << tvlx::text::utf16_to_utf8(step.code) << " at " << clock_->slept().count() << " ms";
  }
}

TEST(ReportAttachment, BlocksJoinIntoTheBase64OfTheWholeZip) {
  tvlx::test::TempFolder temp;
  tvlx::platform::set_known_folder_override(tvlx::platform::KnownFolder::Temp, temp.path());
  ASSERT_TRUE(tvlx::platform::create_directories(temp.path() + "/Tavolinex_tmp_target"));
  for (const size_t size : {size_t{30720}, size_t{30721}, size_t{3 * 30720 + 1}}) {
    std::string zip(size, '\0');
    for (size_t i = 0; i < size; ++i) zip[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const std::string zip_path = temp.path() + "/c0ffee.zip";
    std::ofstream(zip_path, std::ios::binary) << zip;

    TVLX_PIG::Record record;
    record.set("errorId", "c0ffee");
    const std::string path = TVLX_PIG::createAttachInfoFile(record, zip_path);
    ASSERT_EQ(path, temp.path() + "/Tavolinex_tmp_target/c0ffee.txt");
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string head = "{\"logs\":[{\"errorId\" : \"c0ffee\",\"data\":\"";
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_EQ(text.substr(text.size() - 4), "\"}]}");
    const std::string data = text.substr(head.size(), text.size() - head.size() - 4);
    EXPECT_EQ(data.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(data.find('='), size % 3 == 0 ? std::string::npos : data.size() - (3 - size % 3));
    const auto decoded = tvlx::base64::decode(data);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), zip);
    std::remove(path.c_str());
  }
  // A second file of the same name is never overwritten through.
  std::ofstream(temp.path() + "/Tavolinex_tmp_target/c0ffee.txt") << "x";
  EXPECT_EQ(TVLX_PIG::createAttachInfoFile({}, temp.path() + "/c0ffee.zip"), "");
  tvlx::platform::set_known_folder_override(tvlx::platform::KnownFolder::Temp, std::nullopt);
}

}  // namespace
