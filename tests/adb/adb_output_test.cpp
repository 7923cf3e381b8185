// The parts of the adb text reader that the command tests do not reach:
// which serials and ports may reach a command line.
#include <gtest/gtest.h>

#include "common/adb/adb_output.h"

// The length limit is tested on both sides, 255 characters accepted and 256 refused, and the empty
// serial is refused as well. Shell characters, blanks, control characters, slashes and non-ASCII
// bytes each make a serial invalid wherever they stand.
TEST(AdbOutput, SerialsThatMayReachAnArgument) {
  // The serial is a std::string because one case holds a zero byte; as a plain C string it would
  // end after "a" and pass for a valid serial.
  const struct {
    std::string serial;
    bool valid;
  } cases[] = {
      {"R58M12ABCDE", true},
      {"192.168.49.2:5555", true},
      {"adb-R58M12ABCDE-x_Y._adb-tls-connect._tcp", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {"a;touch x", false},
      {"a;b", false},
      {"a&b", false},
      {"a$b", false},
      {"a*b", false},
      {"a\nb", false},
      {"-s", true},  // a serial, not an option: it follows "-s" as one argument
      {"$(touch x)", false},
      {"`touch x`", false},
      {"'q'", false},
      {"\"q\"", false},
      {"a b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a/b", false},
      {"\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tvlx_adb_serial_valid(c.serial), c.valid) << c.serial;
}

// Ports 1 to 65535 are accepted and everything else gives -1. The zero-padded field is refused
// although its value would be 53112, and the twenty-digit one must not overflow into a valid port.
TEST(AdbOutput, TcpPortFields) {
  const struct {
    const char* field;
    int port;
  } cases[] = {
      {"tcp:53112", 53112}, {"tcp:1", 1},       {"tcp:65535", 65535}, {"tcp:0", -1},   {"tcp:65536", -1},
      {"tcp:-1", -1},       {"tcp:", -1},       {"tcp:5x", -1},       {"udp:5", -1},   {"tcp:0000053112", -1},
      {"localabstract:x", -1}, {"tcp:99999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(tvlx_adb_parse_tcp_port(c.field), c.port) << c.field;
}

TEST(AdbOutput, ForwardListPicksThisSerialsForwardsToThePort) {
  const std::string list =
      "R58M tcp:40001 tcp:53112\n"
      "R58M tcp:40002 tcp:53836\r\n"
      "OTHER tcp:40003 tcp:53112\n"
      "R58M tcp:40004 tcp:53112 extra\n"
      "R58M localabstract:x tcp:53112\n"
      "R58M tcp:40005 tcp:53112\r\n"
      "R58M  tcp:40006 tcp:53112\n"
      "\n";
  // 40001 and 40005 remain, the latter with its CR ignored. 40003 belongs to another serial, 40004
  // has a fourth field, and the double blank rules out 40006.
  EXPECT_EQ(tvlx_adb_parse_forward_list(list, "R58M", 53112), (std::vector<int>{40001, 40005}));
  EXPECT_EQ(tvlx_adb_parse_forward_list(list, "R58M", 53836), (std::vector<int>{40002}));
  // "R5" is only the beginning of "R58M"; serials are compared whole.
  EXPECT_TRUE(tvlx_adb_parse_forward_list(list, "R5", 53112).empty());
}
