/*
 * Moves the test program into a network of its own by running the same binary twice. The first run
 * of enter_private_network probes unshare, then replaces itself under it, leaving the old network
 * namespace's name in an environment variable. The second run finds that variable, checks that the
 * namespace really differs, and lets set_up_namespaces and then start_daemons do their work. Each
 * step returns an empty string or a failure text, kept in g_problem as the tests' reason to skip.
 * The folder and daemon pids stay in globals so that TearDown can clean up after a partial start
 * too.
 */
#include "tests/wifi/private_network.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "tests/session/session_fixture.h"
#include "tools/support/child_process.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideVariable = "TVLX_PRIVATE_NETWORK";

// Starts non-empty, so a program that never gets through the set-up reports a problem, not a
// working network.
std::string g_problem = "the private network was not set up";
std::string g_folder;
pid_t g_bus_pid = 0;
pid_t g_avahi_pid = 0;

// The network namespace the process is in, as the kernel names it.
std::string network_namespace() {
  // An unreadable link gives an empty string, which enter_private_network takes as not being in a
  // private namespace.
  std::error_code ec;
  return fs::read_symlink("/proc/self/ns/net", ec).string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Runs a set-up command; "" when it exited with 0, else what went wrong.
std::string run(const std::string& executable, const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.executable = executable;
  options.args = args;
  options.timeout = std::chrono::seconds(20);
  const auto result = platform::run_process(options);
  if (result.exit_code == 0) return "";
  std::string line = executable;
  for (const auto& a : args) line += " " + a;
  return line + " failed (" + std::to_string(result.exit_code) + "): " + result.err;
}

// Interfaces, mounts and accounts of the namespaces; "" when all is set.
std::string set_up_namespaces() {
  // The order matters: tvlx0 must exist before it gets an address, and a veth end has a carrier
  // only once its peer is up too.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"link", "set", "lo", "up"},
           {"link", "add", "tvlx0", "type", "veth", "peer", "name", "tvlx1"},
           {"addr", "add", "10.77.0.1/24", "dev", "tvlx0"},
           {"link", "set", "tvlx1", "up"},
           {"link", "set", "tvlx0", "up"}}) {
    if (std::string problem = run("/usr/sbin/ip", args); !problem.empty()) return problem;
  }
  // The daemon keeps its pid file and socket under /run/avahi-daemon and
  // gives that folder to its account: a private /run, and accounts that map
  // to the namespace's root.
  const std::string runtime = getenv("XDG_RUNTIME_DIR") != nullptr ? getenv("XDG_RUNTIME_DIR") : "";
  // The new mount hides all that was under /run, so the runtime folder (say /run/user/1000) is
  // made again below, empty and open to its owner only.
  if (std::string problem = run("/usr/bin/mount", {"-t", "tmpfs", "tmpfs", "/run"}); !problem.empty()) return problem;
  std::error_code ec;
  fs::create_directories("/run/avahi-daemon", ec);
  if (runtime.rfind("/run/", 0) == 0) {
    fs::create_directories(runtime, ec);
    fs::permissions(runtime, fs::perms::owner_all, ec);
  }
  // unshare -r maps a single account, so ids other than 0 do not exist in here and changing a
  // file's owner to one would fail.
  write_file(g_folder + "/passwd",
             "root:x:0:0:root:/root:/bin/sh\navahi:x:0:0::/run/avahi-daemon:/usr/sbin/nologin\n"
             "messagebus:x:0:0::/nonexistent:/usr/sbin/nologin\n");
  write_file(g_folder + "/group", "root:x:0:\navahi:x:0:\nnetdev:x:0:\nmessagebus:x:0:\n");
  for (const char* file : {"passwd", "group"}) {
    if (std::string problem = run("/usr/bin/mount", {"--bind", g_folder + "/" + file, std::string("/etc/") + file});
        !problem.empty())
      return problem;
  }
  return "";
}

// The bus comes first because avahi-daemon, with enable-dbus=yes, connects to it while starting. A
// pid is stored before its readiness wait, so TearDown also stops a daemon that started but never
// became ready.
std::string start_daemons() {
  const std::string bus = g_folder + "/system_bus";
  write_file(g_folder + "/bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" + bus + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
             "    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
             "  </policy>\n</busconfig>\n");
  write_file(g_folder + "/avahi-daemon.conf",
             "[server]\nhost-name=tvlx-pc\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=tvlx0\n"
             "ratelimit-interval-usec=1000000\nratelimit-burst=1000\nenable-dbus=yes\n"
             "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
  // With --nofork the daemon remains the very process whose pid is kept for stop_child.
  g_bus_pid = tools::start_child({"/usr/bin/dbus-daemon", "--config-file=" + g_folder + "/bus.conf", "--nofork",
                            "--nopidfile"},
                           g_folder + "/dbus.log");
  // The socket's appearance in the folder is the sign that the bus is listening.
  if (g_bus_pid == 0 || !eventually([&] { return fs::exists(bus); }, std::chrono::seconds(20)))
    return "dbus-daemon did not start: " + read_file(g_folder + "/dbus.log");
  g_avahi_pid = tools::start_child({"/usr/sbin/avahi-daemon", "-f", g_folder + "/avahi-daemon.conf", "--no-chroot",
                              "--no-drop-root", "--no-rlimits", "--no-proc-title"},
                             g_folder + "/avahi.log");
  const auto log = g_folder + "/avahi.log";
  if (g_avahi_pid == 0 ||
      !eventually([&] { return read_file(log).find("Server startup complete") != std::string::npos; },
                  std::chrono::seconds(20)))
    return "avahi-daemon did not start: " + read_file(log);
  return "";
}

}  // namespace

void enter_private_network(int argc, char** argv) {
  // Listing the tests (at build time) needs no network.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--gtest_list_tests") return;
  if (getenv(kInsideVariable) == nullptr) {
    // Once: can this machine give a process such namespaces?
    platform::ProcessOptions probe;
    // Tried on /bin/true first because after execv there is no way back: a refusal by unshare
    // would then end the program instead of giving a reason to skip.
    probe.executable = "/usr/bin/unshare";
    probe.args = {"-rnm", "--pid", "--fork", "--mount-proc", "/bin/true"};
    const auto result = platform::run_process(probe);
    if (result.exit_code != 0) {
      g_problem = "no private network namespace here (unshare: " + result.err + ")";
      return;
    }
    char self[PATH_MAX] = {};
    // readlink adds no terminating zero, so the path is later built from its length n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
      g_problem = "the program's own path is unknown";
      return;
    }
    // The namespace left behind: inside, the set-up runs only in another one.
    setenv(kInsideVariable, network_namespace().c_str(), 1);
    // In a process namespace of its own, whose end (a timeout's kill of
    // unshare included) takes the daemons and publishers with it.
    std::vector<std::string> args = {"/usr/bin/unshare", "-rnm",   "--pid", "--fork", "--kill-child",
                                     "--mount-proc",     "--",     std::string(self, n)};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    // Pointers are taken only once args is complete, since growing the vector could move its
    // strings.
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails. The variable is removed again because this process is still
    // in the outer namespace.
    g_problem = "unshare could not be run";
    unsetenv(kInsideVariable);
    return;
  }
  const std::string outer = getenv(kInsideVariable);
  // An inherited variable alone proves nothing. If it holds net:[4026531992] and the process is
  // still in that namespace, going on would aim the set-up at the machine's own network and
  // mounts.
  if (outer.empty() || network_namespace().empty() || network_namespace() == outer) {
    g_problem = "not in a private network namespace";
    return;
  }
  char pattern[] = "/tmp/tvlx-wifi-net-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    g_problem = "no temporary folder";
    return;
  }
  g_folder = pattern;
  // Must name the same socket that start_daemons writes into bus.conf, and be set before
  // avahi-daemon starts, which looks for its bus there.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + g_folder + "/system_bus").c_str(), 1);
  setenv("AVAHI_COMPAT_NOWARN", "1", 1);  // the DNS-SD compatibility layer's notice on stderr
  g_problem = set_up_namespaces();
  if (g_problem.empty()) g_problem = start_daemons();
}

const std::string& private_network_problem() { return g_problem; }

// avahi-daemon is stopped while its bus still runs, and both logs are read for failure messages
// before the folder holding them is removed. The folder goes even when set-up failed before any
// daemon started.
void PrivateNetworkEnvironment::TearDown() {
  const bool started = g_avahi_pid > 0 || g_bus_pid > 0;
  EXPECT_EQ(tools::stop_child(g_avahi_pid), 0) << read_file(g_folder + "/avahi.log");
  EXPECT_EQ(tools::stop_child(g_bus_pid), 0) << read_file(g_folder + "/dbus.log");
  if (started || !g_folder.empty()) {
    std::error_code ec;
    fs::remove_all(g_folder, ec);
  }
}

}  // namespace tvlx::test
