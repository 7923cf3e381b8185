// The diagnosis's checks and repairs against the things they look at:
// Debian's adb on a private server port and stand-in adb programs (an
// unauthorised device, no permissions, a large output, a hang, a failure),
// stand-in processes under the services' names, and the simulated service
// manager with its pending states.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/services/diagnosis_checks.h"
#include "platform/process/process.h"
#include "platform/system/service_control.h"
#include "platform/system/service_list.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;
using namespace agent;

class Scratch {
 public:
  Scratch() : root_(fs::temp_directory_path() / ("tvlx-diag-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Scratch() { fs::remove_all(root_); }
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  // An executable script of ours standing in for a program.
  std::string script(const std::string& name, const std::string& body) const {
    std::string p = path(name);
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

 private:
  fs::path root_;
};

TEST(AdbDevices, TheStateColumnDecides) {
  const std::pair<const char*, int> cases[] = {
      {"", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\n\n", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\nR58M12345\tdevice\n\n", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\r\nR58M12345\tdevice\r\n", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\nR58M12345\tunauthorized\n", TVLX_DIAGNOSIS_UNAUTHORIZED},
      // The explanation names "device": the state column says the device cannot be used.
      {"List of devices attached\nR58M12345\tno permissions (missing udev rules? user is in the plugdev group); "
       "see [http://developer.android.com/tools/device.html]\n",
       TVLX_DIAGNOSIS_UNAUTHORIZED},
      {"List of devices attached\nR58M12345\tunauthorized\nR58M99999\tdevice\n", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\nemulator-5554\tdevice\n", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\nemulator-5554\tunauthorized\n", TVLX_DIAGNOSIS_SUCCESS},
      {"List of devices attached\nR58M12345\toffline\n", TVLX_DIAGNOSIS_SUCCESS},
      {"* daemon not running; starting now at tcp:5037\ndevice-serial without a tab\n", TVLX_DIAGNOSIS_SUCCESS},
  };
  for (const auto& [output, state] : cases) EXPECT_EQ(adb_devices_state(output), state) << output;
}

TEST(AdbDevices, StandInProgramsAndTheirFailures) {
  Scratch s;
  std::string big = s.path("big.txt");
  {
    std::ofstream out(big);
    out << "List of devices attached\n";
    for (int i = 0; i < 50000; ++i) out << "emulator-" << i << "\toffline\n";
    out << "R58M12345\tunauthorized\n";
  }
  struct Case {
    const char* what;
    std::string body;
    int state;
  };
  const Case cases[] = {
      {"unauthorised", "printf 'List of devices attached\\nR58M\\tunauthorized\\n\\n'", TVLX_DIAGNOSIS_UNAUTHORIZED},
      {"no permissions",
       "printf 'List of devices attached\\nR58M\\tno permissions; see [http://developer.android.com/tools/device.html]\\n'",
       TVLX_DIAGNOSIS_UNAUTHORIZED},
      {"a large output, its last line counts", "cat " + big, TVLX_DIAGNOSIS_UNAUTHORIZED},
      {"a usable device", "printf 'List of devices attached\\nR58M\\tdevice\\n'", TVLX_DIAGNOSIS_SUCCESS},
      {"a failing adb", "echo 'error: cannot connect to daemon' >&2; exit 1", TVLX_DIAGNOSIS_TOOL_FAILED},
      {"a hang", "exec sleep 60", TVLX_DIAGNOSIS_TOOL_FAILED},
  };
  for (const Case& c : cases) {
    DiagnosisEnvironment env;
    env.adb = s.script("adb", c.body);
    // Generous for the stand-ins that answer; the hang is cut sooner.
    env.adb_limit = std::chrono::milliseconds(c.state == TVLX_DIAGNOSIS_TOOL_FAILED && c.body.find("sleep") != std::string::npos
                                                  ? 1500
                                                  : 20000);
    EXPECT_EQ(DiagnosticAndroidConnection(env), c.state) << c.what;
  }
  DiagnosisEnvironment missing;
  missing.adb = s.path("no-adb");
  EXPECT_EQ(DiagnosticAndroidConnection(missing), TVLX_DIAGNOSIS_TOOL_FAILED);
  EXPECT_FALSE(ExecuteAdbCommand(missing, "kill-server"));
}

TEST(AdbDevices, DebiansAdbOnAPrivatePort) {
  if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "no adb here";
  // Its server listens on the loopback address, on a port of this test's own.
  std::string port = std::to_string(20000 + ::getpid() % 20000);
  ::setenv("ANDROID_ADB_SERVER_PORT", port.c_str(), 1);
  DiagnosisEnvironment env;
  env.adb = "/usr/bin/adb";
  env.adb_limit = std::chrono::milliseconds(20000);
  // No Android device here: working as far as adb can tell.
  EXPECT_EQ(DiagnosticAndroidConnection(env), TVLX_DIAGNOSIS_SUCCESS);
  // The repair restarts the server and still ends the run.
  EXPECT_EQ(RecoveryAdbServer(env), TVLX_DIAGNOSIS_FAILURE);
  EXPECT_TRUE(ExecuteAdbCommand(env, "kill-server"));
  ::unsetenv("ANDROID_ADB_SERVER_PORT");
}

// A process of ours under the name a service's process has.
class StandInProcess {
 public:
  StandInProcess(const Scratch& s, const std::string& name) {
    std::string copy = s.path(name);
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(copy.c_str(), copy.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~StandInProcess() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DiagnosisServices, ProcessesByTheirExecutableName) {
  Scratch s;
  DiagnosisEnvironment env;
  EXPECT_EQ(DiagnosticAMDS(env), TVLX_DIAGNOSIS_FAILURE);
  EXPECT_EQ(DiagnosticBonjour(env), TVLX_DIAGNOSIS_FAILURE);
  StandInProcess amds(s, "AppleMobileDeviceService.exe");
  StandInProcess bonjour(s, "MDNSRESPONDER.EXE");  // names compare without regard to case
  ASSERT_TRUE(RunningProcess("applemobiledeviceservice.exe") || [] {
    // The child may not have replaced its image yet.
    for (int i = 0; i < 200 && !RunningProcess("applemobiledeviceservice.exe"); ++i) ::usleep(50000);
    return RunningProcess("applemobiledeviceservice.exe");
  }());
  for (int i = 0; i < 200 && !RunningProcess("mDNSResponder.exe"); ++i) ::usleep(50000);
  EXPECT_EQ(DiagnosticAMDS(env), TVLX_DIAGNOSIS_SUCCESS);
  EXPECT_EQ(DiagnosticBonjour(env), TVLX_DIAGNOSIS_SUCCESS);
  bonjour.stop();
  EXPECT_EQ(DiagnosticBonjour(env), TVLX_DIAGNOSIS_FAILURE);
}

class ServiceManager : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TVLX_HOST_ROOT", s.path("host").c_str(), 1);
    fs::create_directories(s.path("host"));
    env.program_files = s.path("Program Files");
    fs::create_directories(env.program_files);
  }
  void TearDown() override { ::unsetenv("TVLX_HOST_ROOT"); }
  void services(uint32_t amds, uint32_t bonjour, int pending_ms = 0) {
    std::ofstream(s.path("host/services.txt")) << "Apple Mobile Device Service\tApple Mobile Device Service\t" << amds
                                               << "\nBonjour Service\tBonjour Service\t" << bonjour << "\n";
    std::ofstream(s.path("host/service_pending_ms")) << pending_ms;
    fs::remove(s.path("host/services_pending.txt"));
  }
  uint32_t state(const char* name) { return platform::query_service_status(name).value_or(0); }

  Scratch s;
  DiagnosisEnvironment env;
};

TEST_F(ServiceManager, RepairsByServiceState) {
  using namespace platform;
  struct Case {
    const char* what;
    uint32_t amds, bonjour;
    bool store_itunes;
    int amds_result, bonjour_result;
    uint32_t amds_after, bonjour_after;
  };
  const Case cases[] = {
      {"both stopped: both restarted", SERVICE_STOPPED, SERVICE_STOPPED, false, TVLX_DIAGNOSIS_SUCCESS,
       TVLX_DIAGNOSIS_SUCCESS, SERVICE_RUNNING, SERVICE_RUNNING},
      {"both running: nothing to do", SERVICE_RUNNING, SERVICE_RUNNING, false, TVLX_DIAGNOSIS_SUCCESS,
       TVLX_DIAGNOSIS_SUCCESS, SERVICE_RUNNING, SERVICE_RUNNING},
      {"paused: Bonjour restarts, the Apple service is an unknown state", SERVICE_PAUSED, SERVICE_PAUSED, false,
       TVLX_DIAGNOSIS_FAILURE, TVLX_DIAGNOSIS_SUCCESS, SERVICE_PAUSED, SERVICE_RUNNING},
      {"pending states are unknown to both", SERVICE_START_PENDING, SERVICE_STOP_PENDING, false,
       TVLX_DIAGNOSIS_FAILURE, TVLX_DIAGNOSIS_FAILURE, SERVICE_START_PENDING, SERVICE_STOP_PENDING},
      {"the store edition of iTunes: not restarted", SERVICE_STOPPED, SERVICE_RUNNING, true,
       TVLX_DIAGNOSIS_TOOL_FAILED, TVLX_DIAGNOSIS_SUCCESS, SERVICE_STOPPED, SERVICE_RUNNING},
  };
  for (const Case& c : cases) {
    services(c.amds, c.bonjour);
    fs::remove_all(env.program_files + "/WindowsApps");
    if (c.store_itunes) fs::create_directories(env.program_files + "/WindowsApps/AppleInc.iTunes_12.13.0.9_x64__n");
    EXPECT_EQ(RecoveryAppleMobileDeviceServiceError(env), c.amds_result) << c.what;
    EXPECT_EQ(RecoveryBonjourServiceError(env), c.bonjour_result) << c.what;
    EXPECT_EQ(state("Apple Mobile Device Service"), c.amds_after) << c.what;
    EXPECT_EQ(state("Bonjour Service"), c.bonjour_after) << c.what;
  }
  // No service list: no service manager, nothing repaired.
  fs::remove(s.path("host/services.txt"));
  EXPECT_EQ(GetServiceStatus("Bonjour Service"), 3);
  EXPECT_EQ(RecoveryBonjourServiceError(env), TVLX_DIAGNOSIS_FAILURE);
  EXPECT_EQ(RecoveryAppleMobileDeviceServiceError(env), TVLX_DIAGNOSIS_FAILURE);
}

TEST_F(ServiceManager, ARestartWaitsForTheStopThatTakesTime) {
  using namespace platform;
  // Transitions take two seconds: the checks of the pending state below
  // come well within them, however slow the machine.
  services(SERVICE_RUNNING, SERVICE_RUNNING, 2000);
  // The manager is strict: a running service cannot be started, a stopping one neither.
  EXPECT_FALSE(start_service("Bonjour Service"));
  ASSERT_TRUE(control_service_stop("Bonjour Service"));
  EXPECT_EQ(state("Bonjour Service"), SERVICE_STOP_PENDING);
  EXPECT_FALSE(start_service("Bonjour Service"));
  EXPECT_FALSE(control_service_stop("Bonjour Service"));
  // The restart stops, waits for the stop to finish, and starts.
  EXPECT_TRUE(RestartService("Apple Mobile Device Service"));
  uint32_t starting = state("Apple Mobile Device Service");
  EXPECT_TRUE(starting == SERVICE_START_PENDING || starting == SERVICE_RUNNING) << starting;
  for (int i = 0; i < 400 && state("Apple Mobile Device Service") != SERVICE_RUNNING; ++i) ::usleep(50000);
  EXPECT_EQ(state("Apple Mobile Device Service"), SERVICE_RUNNING);
  // The list the log collector reads stays whole.
  ASSERT_EQ(service_list().size(), 2u);
  EXPECT_EQ(service_list()[1].display_name, "Bonjour Service");
}

}  // namespace
}  // namespace tvlx::test
