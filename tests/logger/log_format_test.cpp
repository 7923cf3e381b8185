/*
 * Checks the text log_format produces from a wide format string and its arguments, by the rules of
 * Windows wide printf and not those of the C library on Linux. Each test calls it directly and
 * compares whole strings. No state is shared, so the order of the tests does not matter.
 */
#include "common/log/log_format.h"

#include <gtest/gtest.h>

#include <cstdint>

using tvlx::log_format;

TEST(LogFormat, WindowsWidePrintfRules) {
  const wchar_t* wide = L"w\u00E9";
  const char* narrow = "n\xC3\xA9";  // UTF-8
  EXPECT_EQ(log_format(L"%s|%ls|%ws", wide, wide, wide), L"w\u00E9|w\u00E9|w\u00E9");
  EXPECT_EQ(log_format(L"%S|%hs", narrow, narrow), L"n\u00E9|n\u00E9");
  EXPECT_EQ(log_format(L"[%5s][%-5s][%.1s]", L"ab", L"ab", L"ab"), L"[   ab][ab   ][a]");
  EXPECT_EQ(log_format(L"%c%C%lc", L'x', 'y', L'\u4E2D'), L"xy\u4E2D");
  EXPECT_EQ(log_format(L"%s %S", static_cast<const wchar_t*>(nullptr),
                       static_cast<const char*>(nullptr)),
            L"(null) (null)");
}

TEST(LogFormat, IntegerSizes) {
  const uint32_t dword = 0xFFFFFFFFu;
  EXPECT_EQ(log_format(L"%d %u %x %X %o", -5, 7u, 255u, 255u, 8u), L"-5 7 ff FF 10");
  // %ld and %lu take 32-bit arguments, as long is 32 bits on Windows, although it is 64 bits on
  // 64-bit Linux.
  EXPECT_EQ(log_format(L"%ld %lu %lx", -1, dword, dword), L"-1 4294967295 ffffffff");
  EXPECT_EQ(log_format(L"%I64d %I64u %lld %llx", INT64_MIN, UINT64_MAX, int64_t{-2},
                       uint64_t{0x1122334455667788}),
            L"-9223372036854775808 18446744073709551615 -2 1122334455667788");
  EXPECT_EQ(log_format(L"%zu %Iu %I32d", size_t{1} << 40, size_t{3}, -4),
            L"1099511627776 3 -4");
  EXPECT_EQ(log_format(L"%04d-%02d %+d %*d|%-*d|", 7, 3, 5, 4, 9, 3, 1), L"0007-03 +5    9|1  |");
  // The values are cut to the named size: 70000 - 65536 = 4464 and 257 - 256 = 1.
  EXPECT_EQ(log_format(L"%hd %hhu", 70000, 257), L"4464 1");
}

TEST(LogFormat, OtherConversions) {
  EXPECT_EQ(log_format(L"%.2f %g %e", 1.005, 1234567.0, 0.5), L"1.00 1.23457e+06 5.000000e-01");
  EXPECT_EQ(log_format(L"100%%"), L"100%");
  EXPECT_EQ(log_format(L"%p", reinterpret_cast<void*>(0x10)), L"0x10");
  int written = 12345;
  // %n must still take its pointer argument, or %d would be given the pointer instead of 1.
  EXPECT_EQ(log_format(L"a%nb%d", &written, 1), L"ab1");
  EXPECT_EQ(written, 12345);  // %n never writes
  EXPECT_EQ(log_format(L"%y %d", 4), L"%y 4");  // unknown conversion kept, no argument taken
  EXPECT_EQ(log_format(L"tail %"), L"tail %");
}

TEST(LogFormat, LongTextIsWhole) {
  const std::wstring long_text(20000, L'x');
  EXPECT_EQ(log_format(L"<%s>", long_text.c_str()), L"<" + long_text + L">");
  EXPECT_EQ(log_format(L"%5000d", 1).size(), 5000u);
}
