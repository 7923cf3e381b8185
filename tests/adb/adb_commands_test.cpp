// The core's adb commands against the stand-in adb program: what "devices"
// yields, which argument vectors reach the program, and how a child that
// hangs or floods its pipe is dealt with.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "server_core/transport/adb/adb_commands.h"
#include "tests/adb/adb_stub_fixture.h"

namespace {

using Args = std::vector<std::string>;

// Keeps the recorded order, so back() is the latest run of the program.
std::vector<Args> argument_vectors(const tvlx::adbstub::AdbTestServer& server) {
  std::vector<Args> all;
  for (const auto& c : server.calls()) all.push_back(c.args);
  return all;
}

// Forwards a port free at the time; another test may take one between the
// search and the forward, so a few are tried. The port, or -1.
int forward_on_a_free_port(const std::string& serial, int device_port) {
  // Each try searches for a new port. A refused forward may also be recorded as a call, which is
  // why tests using this helper look at the last call and not at the total.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = tvlx_server_core_adb_find_free_port();
    if (port > 0 && tvlx_server_core_adb_forward(serial, port, device_port)) return port;
  }
  return -1;
}

}  // namespace

// A line counts only when it has exactly two tab-separated fields, a usable serial and the exact
// state "device". Emulators are left out even in that state, a repeated serial is reported once,
// and start-up chatter around the header is ignored.
TEST_F(AdbStubTest, DevicesListsOnlyDevicesInTheDeviceState) {
  const std::string header = "List of devices attached\n";
  const struct {
    const char* what;
    std::string output;
    std::vector<std::string> serials;
  } cases[] = {
      {"one device", header + "R58M12ABCDE\tdevice\n\n", {"R58M12ABCDE"}},
      {"none", header + "\n", {}},
      {"unauthorized", header + "R58M12ABCDE\tunauthorized\n\n", {}},
      {"offline", header + "R58M12ABCDE\toffline\n\n", {}},
      {"no permissions",
       header + "R58M12ABCDE\tno permissions (user in plugdev group; are your udev rules wrong?); see "
                "[http://developer.android.com/tools/device.html]\n\n",
       {}},
      {"emulator", header + "emulator-5554\tdevice\n\n", {}},
      {"CRLF endings", "List of devices attached\r\nR58M12ABCDE\tdevice\r\n\r\n", {"R58M12ABCDE"}},
      {"three fields", header + "R58M12ABCDE\tdevice\tusb:1-1\n", {}},
      {"one field", header + "R58M12ABCDE\n", {}},
      {"space, not tab", header + "R58M12ABCDE device\n", {}},
      {"empty serial", header + "\tdevice\n", {}},
      {"state with a blank", header + "R58M12ABCDE\tdevice \n", {}},
      {"server start-up lines mixed in",
       "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n" + header +
           "R58M12ABCDE\tdevice\n0123456789ABCDEF\tdevice\n\n",
       {"R58M12ABCDE", "0123456789ABCDEF"}},
      {"listed twice", header + "R58M12ABCDE\tdevice\nR58M12ABCDE\tdevice\n", {"R58M12ABCDE"}},
      {"no final line end", header + "R58M12ABCDE\tdevice", {"R58M12ABCDE"}},
      {"states mixed", header + "A1\toffline\nB2\tdevice\nC3\tunauthorized\nD4\tdevice\n", {"B2", "D4"}},
  };
  for (const auto& c : cases) {
    server_.set_devices_text(c.output);
    // The old element must be gone afterwards: no expected list contains it, so this also checks
    // that the function clears its output.
    std::vector<std::string> devices{"left over"};
    // Finding no device is still success; only the list is empty.
    EXPECT_TRUE(tvlx_server_core_adb_enum_devices(devices)) << c.what;
    EXPECT_EQ(devices, c.serials) << c.what;
  }
  // Each run was the one adb, by argument vector.
  for (const auto& args : argument_vectors(server_)) EXPECT_EQ(args, Args{"devices"});
}

// Checks both ways a serial can come in: from the program's own device list and straight from a
// caller. Neither may put shell characters or an overlong serial into an argument.
TEST_F(AdbStubTest, HostileSerialsNeverReachAnArgumentAndRunNothing) {
  // Several of the serials would create this file if a shell ever interpreted them, so its absence
  // at the end shows that none did.
  const std::string marker = folders_.root() + "/ran";
  const std::vector<std::string> hostile = {
      "a;touch " + marker,  "x;reboot", "$(touch " + marker + ")", "`touch " + marker + "`", "'q'", "\"q\"", "a b", "a|b",
      std::string(256, 'a'),
  };
  std::string output = "List of devices attached\n";
  // Every row is in the "device" state, so only the check of the serial itself can drop it.
  for (const auto& s : hostile) output += s + "\tdevice\n";
  server_.set_devices_text(output);
  std::vector<std::string> devices;
  ASSERT_TRUE(tvlx_server_core_adb_enum_devices(devices));
  EXPECT_TRUE(devices.empty());

  // Taken after the enumeration, so that the count below covers only the calls made from here on.
  const size_t runs = server_.calls().size();
  for (const auto& s : hostile) {
    // Forwarding and removing must be refused before the program is started, so these two lines
    // add nothing to the recorded calls.
    EXPECT_FALSE(tvlx_server_core_adb_forward(s, 40000, 53112)) << s;
    EXPECT_FALSE(tvlx_server_core_adb_remove_forward(s, 40000)) << s;
    tvlx_server_core_adb_cleanup_forward_list(s, 53112);  // lists, never removes
  }
  // Ports outside 1..65535 are refused the same way.
  for (const auto& [local, device] : {std::pair{0, 53112}, {65536, 53112}, {-1, 53112}, {40000, 0}, {40000, 70000}})
    EXPECT_FALSE(tvlx_server_core_adb_forward("R58M12ABCDE", local, device)) << local << " " << device;
  const auto calls = argument_vectors(server_);
  // One listing for each of the nine hostile serials and nothing more: a refused forward, removal
  // or port that still reached the program would raise the count.
  ASSERT_EQ(calls.size(), runs + hostile.size());
  for (size_t i = runs; i < calls.size(); ++i) EXPECT_EQ(calls[i], (Args{"forward", "--list"}));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A serial with the characters adb uses for network devices arrives as
  // one argument.
  server_.set_device({"192.168.49.2:5555", "device", {}});
  const int port = forward_on_a_free_port("192.168.49.2:5555", 53112);
  ASSERT_GT(port, 0);
  const std::string local = "tcp:" + std::to_string(port);
  // The serial with its dots and colon stays a single element after "-s"; the ports travel in
  // separate "tcp:" arguments.
  EXPECT_EQ(argument_vectors(server_).back(), (Args{"-s", "192.168.49.2:5555", "forward", local, "tcp:53112"}));
  EXPECT_TRUE(tvlx_server_core_adb_remove_forward("192.168.49.2:5555", port));
  EXPECT_EQ(argument_vectors(server_).back(), (Args{"-s", "192.168.49.2:5555", "forward", "--remove", local}));
}

// Of three forwards only the first matches both the serial S1 and device port 53112. The second
// differs in the port, the third in the serial, and both must survive the cleanup.
TEST_F(AdbStubTest, StaleForwardsOfTheSerialToThePortAreRemoved) {
  server_.set_device({"S1", "device", {}});
  server_.set_device({"S2", "device", {}});
  const int ports[] = {forward_on_a_free_port("S1", 53112), forward_on_a_free_port("S1", 53836),
                       forward_on_a_free_port("S2", 53112)};
  for (const int port : ports) ASSERT_GT(port, 0);
  tvlx_server_core_adb_cleanup_forward_list("S1", 53112);
  auto left = server_.forwards();
  // Both lists are sorted because the order in which the program keeps its forwards is not being
  // tested.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"S1 tcp:" + std::to_string(ports[1]) + " tcp:53836",
                                       "S2 tcp:" + std::to_string(ports[2]) + " tcp:53112"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  // The removal names the local port, not the device port, so it cannot touch S1's other forward.
  EXPECT_EQ(argument_vectors(server_).back(), (Args{"-s", "S1", "forward", "--remove", "tcp:" + std::to_string(ports[0])}));

  // A forward adb refuses is reported as failed.
  EXPECT_FALSE(tvlx_server_core_adb_forward("ABSENT", ports[0], 53112));
  // S1 is a known device and forwarded earlier, so the switch is what makes the next attempt fail.
  server_.set_forward_fails(true);
  EXPECT_FALSE(tvlx_server_core_adb_forward("S1", ports[0], 53112));
}

// The pause is 120 seconds and the bound 60, so passing means the core gave up at its own limit
// instead of waiting for the child to finish. The prepared device list is valid, yet the call must
// report failure.
TEST_F(AdbStubTest, AChildThatHangsIsKilledAndReapedAtItsLimit) {
  server_.set_devices_text("List of devices attached\nR58M12ABCDE\tdevice\n");
  server_.set_pause_ms(120000);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> devices;
  EXPECT_FALSE(tvlx_server_core_adb_enum_devices(devices));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const auto calls = server_.calls();
  // A single call also shows that the command was not retried after the timeout; its recorded
  // process id is used below.
  ASSERT_EQ(calls.size(), 1u);
  // Gone, not a zombie: a zombie still answers signal 0.
  EXPECT_EQ(kill(static_cast<pid_t>(calls[0].pid), 0), -1);
  // The error code matters: EPERM would also make kill return -1, but for a process that still
  // exists.
  EXPECT_EQ(errno, ESRCH);
}

// 200 KiB is more than a Linux pipe holds by default (64 KiB), so a child nobody reads from would
// block on writing. The real device comes first and must be found; the one at the very end lies
// past the reading limit and must not appear, though the command still succeeds.
TEST_F(AdbStubTest, AChildThatFloodsItsOutputDoesNotBlock) {
  std::string output = "List of devices attached\nR58M12ABCDE\tdevice\n";
  while (output.size() < 200 * 1024) output += "* adb says a great deal about nothing in particular\n";
  output += "LATE\tdevice\n";  // beyond what is read
  server_.set_devices_text(output);
  std::vector<std::string> devices;
  EXPECT_TRUE(tvlx_server_core_adb_enum_devices(devices));
  EXPECT_EQ(devices, std::vector<std::string>{"R58M12ABCDE"});
}

// Goes through three setups in turn: the product's own adb, only a system adb, and none. The
// recorded calls add up across them, so each check also covers the steps before it.
TEST_F(AdbStubTest, OnlyTheProductsOwnAdbServerIsStopped) {
  tvlx_server_core_adb_kill_server();
  EXPECT_EQ(argument_vectors(server_), (std::vector<Args>{{"kill-server"}}));

  // The same program as the system's adb: it may serve other programs.
  std::filesystem::rename(adb_, folders_.root() + "/system-adb");
  // With the product's copy renamed away, the program named by this variable is used instead.
  setenv("TVLX_SYSTEM_ADB", (folders_.root() + "/system-adb").c_str(), 1);
  std::vector<std::string> devices;
  EXPECT_TRUE(tvlx_server_core_adb_enum_devices(devices));
  tvlx_server_core_adb_kill_server();
  // The enumeration was recorded but the second kill-server was not, so stopping was skipped for
  // the system's adb while ordinary commands still work with it.
  EXPECT_EQ(argument_vectors(server_), (std::vector<Args>{{"kill-server"}, {"devices"}}));

  // With no adb at all every command fails at once.
  setenv("TVLX_SYSTEM_ADB", (folders_.root() + "/none").c_str(), 1);
  EXPECT_FALSE(tvlx_server_core_adb_enum_devices(devices));
  EXPECT_FALSE(tvlx_server_core_execute({"devices"}));
  // Still the two calls from before: the failed commands started nothing.
  EXPECT_EQ(server_.calls().size(), 2u);
}
