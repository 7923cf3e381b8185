/*
 * Checks Base64 encoding and decoding against known pairs, over all byte values, and on text with
 * foreign characters or odd endings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/base64.h"

namespace {

std::string decoded(std::string_view text) {
  const std::vector<char> bytes = tvlx::base64::decode(text);
  return {bytes.begin(), bytes.end()};
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(tvlx::base64::encode(plain.data(), plain.size()), encoded);
    EXPECT_EQ(decoded(encoded), plain);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The third argument is the line length. 256 bytes make 344 characters, so the first CR LF
  // stands at index 72, and decoding has to skip the breaks.
  const std::string text = tvlx::base64::encode(all.data(), all.size(), 72);
  EXPECT_EQ(text.substr(72, 2), "\r\n");
  EXPECT_EQ(decoded(text), all);
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding) {
  EXPECT_EQ(decoded(" Zm9v\r\n\tYmFy "), "foobar");
  EXPECT_EQ(decoded("Zm9v*Ym!Fy"), "foobar");
  // Decoding ends at the first padding, so the valid group Zm9v after it adds nothing.
  EXPECT_EQ(decoded("Zg==Zm9v"), "f");
  EXPECT_EQ(decoded("Zm9vY"), "foo");  // a lone trailing character carries no byte
}

}  // namespace
