/*
 * Checks and repairs what a tablet connection depends on, by asking the file system, the process
 * list, the service manager and adb, and turns the answers into diagnosis states. Paths, limits
 * and the tablet query come in through the environment argument, which
 * system_diagnosis_environment fills for the real system. The adb calls go through run_adb, which
 * logs a failure and leaves the verdict to its caller. The service repairs read a state with
 * GetServiceStatus and act with RestartService, which can block its thread for 30 s or more.
 */
#include "agent/services/diagnosis_checks.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>

#include "common/device_presence/device_presence.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/files/file_io.h"
#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"
#include "platform/files/tool_paths.h"
#include "platform/process/process.h"
#include "platform/process/process_list.h"
#include "platform/system/clock.h"
#include "platform/system/service_control.h"

namespace tvlx::agent {
namespace {

constexpr const char* kAmdsService = "Apple Mobile Device Service";
constexpr const char* kBonjourService = "Bonjour Service";
// RestartService looks at the service every 100 ms for at most 30 s, so about 300 times.
constexpr std::chrono::milliseconds kStopWait{30000}, kStopPoll{100};

// The product's files beside the program, by their names here.
constexpr std::array<const char*, 6> kProductFiles = {
    "Tavolinex",         "libTavolinex_server_core.so", "libTavolinex_vdispiddlib.so", "libTavolinex_vhidbuslib.so",
    "libTavolinex_agent_winrt.so", "string_table/lang_tl.xml"};

// Any status other than Found, a failed query included, counts as not there.
bool exists(const std::string& path) { return platform::file_status(path) == platform::FileStatus::Found; }

// The command is passed as one argument, so a command with spaces is not split into words. The
// exit code is looked at only when the program started and ended in time.
platform::ProcessResult run_adb(const DiagnosisEnvironment& env, const std::string& command) {
  platform::ProcessOptions options;
  options.executable = env.adb;
  options.args = {command};
  options.timeout = env.adb_limit;
  platform::ProcessResult r = platform::run_process(options);
  if (!r.started) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"CreateProcess error, lastError: 0x%08x", r.spawn_error);
  } else if (r.timed_out) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"CreateProcess error(still wait), lastError: 0x%08x", 0);
  } else if (r.exit_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"adb %S exited with %d", command.c_str(), r.exit_code);
  }
  return r;
}

bool ran_cleanly(const platform::ProcessResult& r) { return r.started && !r.timed_out && r.exit_code == 0; }

}  // namespace

// The array is indexed by the state's value, so its order has to follow the enum. States 6 and 7
// have no entry and give UNKNOWN, as do negative values.
const wchar_t* diagnosis_state_name(int state) {
  static const wchar_t* names[] = {L"READY", L"DONT", L"RUNNING", L"SUCCESS", L"FAILURE", L"DONE"};
  return state >= 0 && state <= 5 ? names[state] : L"UNKNOWN";
}

// has_tablets stays unset here; until the caller supplies it, DiagnosticClientConnectionStatus
// reports a failure.
DiagnosisEnvironment system_diagnosis_environment() {
  DiagnosisEnvironment env;
  env.program_folder = platform::program_folder();
  env.adb = platform::adb_program();
  std::optional<std::string> system = platform::known_folder_path(platform::KnownFolder::Windows);
  // Taken as a neighbour of the Windows folder. When that folder is unknown the path stays empty,
  // and IsInstalledMsstoreItunes then answers false.
  if (system) env.program_files = platform::folder_of(*system) + "/Program Files";
  return env;
}

// The first missing file ends the check, so the log names one file and the two devices are not
// looked at.
int DiagnosticFileExist(const DiagnosisEnvironment& env) {
  for (const char* name : kProductFiles) {
    std::string path = env.program_folder + "/" + name;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Check exist file %S", path.c_str());
    if (!exists(path)) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Diagnostic package files - do not exist file %S", path.c_str());
      return TVLX_DIAGNOSIS_FAILURE;
    }
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Check exist file %S", env.adb.c_str());
  if (!exists(env.adb)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Diagnostic package files - do not exist file %S", env.adb.c_str());
    return TVLX_DIAGNOSIS_FAILURE;
  }
  // Both results are taken before they are combined, so a failing display device does not skip the
  // HID check.
  bool display = DiagnosticDisplpayDevice(0) == TVLX_DIAGNOSIS_SUCCESS;
  bool hid = DiagnosticHidDevice(0) == TVLX_DIAGNOSIS_SUCCESS;
  return display && hid ? TVLX_DIAGNOSIS_SUCCESS : TVLX_DIAGNOSIS_FAILURE;
}

int DiagnosticClientConnectionStatus(const DiagnosisEnvironment& env) {
  // The first test is needed because calling an empty std::function throws.
  int result = env.has_tablets && env.has_tablets() ? TVLX_DIAGNOSIS_SUCCESS : TVLX_DIAGNOSIS_FAILURE;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Diagnostic Client Connection Status - result %d", result);
  return result;
}

// Compares whole names without regard to ASCII case: "MDNSResponder.EXE" matches
// "mDNSResponder.exe", while a name that merely contains it does not.
bool RunningProcess(const std::string& exe_name) {
  std::string wanted = text::ascii_lower(exe_name);
  for (const platform::ProcessEntry& p : platform::process_snapshot()) {
    if (text::ascii_lower(p.exe_file) != wanted) continue;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"found running process id: %d, name: %S ", p.pid, p.exe_file.c_str());
    return true;
  }
  return false;
}

int DiagnosticAMDS(const DiagnosisEnvironment&) {
  const char* name = "AppleMobileDeviceService.exe";
  int result = RunningProcess(name) ? TVLX_DIAGNOSIS_SUCCESS : TVLX_DIAGNOSIS_FAILURE;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Diagnostic AMDS - check process %S result %d", name, result);
  return result;
}

int DiagnosticBonjour(const DiagnosisEnvironment&) {
  const char* name = "mDNSResponder.exe";
  int result = RunningProcess(name) ? TVLX_DIAGNOSIS_SUCCESS : TVLX_DIAGNOSIS_FAILURE;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Diagnostic Bonjour - check process %S result %d", name, result);
  return result;
}

// One usable device decides at once, even after an unusable one: "A1\tunauthorized" sets the flag,
// and a following "B2\tdevice" still returns SUCCESS. With the first line alone the loop runs out
// and the flag gives UNAUTHORIZED. Empty output gives SUCCESS.
int adb_devices_state(const std::string& output) {
  bool unusable = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // getline cuts at the line feed only. A carriage return left at the end would make the state
    // "device\r", which equals none of the states below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.find("List of devices attached") != std::string::npos) continue;
    // "<serial>\t<state>": the state column decides, never a word elsewhere on the line.
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string serial = line.substr(0, tab), state = line.substr(tab + 1);
    // Emulators are passed over whatever their state; a running one would otherwise hide a tablet
    // that still waits for authorisation.
    if (serial.rfind("emulator", 0) == 0) continue;
    if (state == "device") return TVLX_DIAGNOSIS_SUCCESS;
    // Matched as a prefix because adb puts an explanation after "no permissions".
    if (state == "unauthorized" || state.rfind("no permissions", 0) == 0) unusable = true;
  }
  return unusable ? TVLX_DIAGNOSIS_UNAUTHORIZED : TVLX_DIAGNOSIS_SUCCESS;
}

int DiagnosticAndroidConnection(const DiagnosisEnvironment& env) {
  platform::ProcessResult r = run_adb(env, "devices");
  // The output is parsed only after a clean run, because the empty output of a failed one would
  // read as SUCCESS.
  if (!ran_cleanly(r)) return TVLX_DIAGNOSIS_TOOL_FAILED;
  return adb_devices_state(r.out);
}

bool ExecuteAdbCommand(const DiagnosisEnvironment& env, const std::string& command) {
  return ran_cleanly(run_adb(env, command));
}

int RecoveryAdbServer(const DiagnosisEnvironment& env) {
  // The server is started again only when kill-server ended with 0. Neither outcome changes the
  // returned state.
  if (ExecuteAdbCommand(env, "kill-server")) ExecuteAdbCommand(env, "start-server");
  return TVLX_DIAGNOSIS_FAILURE;  // the user is told what to check on the tablet
}

// A service that is just starting or stopping also gives 3, like one that cannot be queried; only
// the latter is logged here. The repairs do not restart a service in state 3.
int GetServiceStatus(const std::string& service_name) {
  std::optional<uint32_t> state = platform::query_service_status(service_name);
  if (!state) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to open service  %S.", service_name.c_str());
    return 3;
  }
  switch (*state) {
    case platform::SERVICE_STOPPED: return 0;
    case platform::SERVICE_RUNNING: return 1;
    case platform::SERVICE_PAUSED: return 2;
    default: return 3;
  }
}

bool RestartService(const std::string& service_name) {
  // Serves as the test that the service can be reached at all, before anything is changed.
  if (!platform::query_service_status(service_name)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to open service %S.", service_name.c_str());
    return false;
  }
  // A failed stop is logged but does not end the restart: the repairs also call this for a service
  // that is already stopped, and the wait below then ends at its first look.
  if (!platform::control_service_stop(service_name)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to stop service %S.", service_name.c_str());
  }
  // A start is refused until the stop has finished: wait for it, within a bound.
  std::shared_ptr<platform::Clock> clock = platform::get_clock();
  auto until = clock->now() + kStopWait;
  // If the time runs out, the start is tried all the same and its result decides.
  while (platform::query_service_status(service_name).value_or(0) != platform::SERVICE_STOPPED &&
         clock->now() < until) {
    clock->sleep_for(kStopPoll);
  }
  if (!platform::start_service(service_name)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to start service %S.", service_name.c_str());
    return false;
  }
  return true;
}

// Looks exactly two levels down, as in "WindowsApps/AppleInc.iTunes_x" under the programs folder.
// A match directly in that folder or deeper than this is not seen.
bool IsInstalledMsstoreItunes(const DiagnosisEnvironment& env) {
  namespace fs = std::filesystem;
  if (env.program_files.empty()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Fail to get programFilesPath, lastError: 0x%08x", 0);
    return false;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Program Files Folder Path: %S", env.program_files.c_str());
  std::error_code ec;
  // The outer and inner loops have separate error codes, so a folder that cannot be listed is
  // skipped while an error in the outer listing ends the search.
  for (fs::directory_iterator outer(env.program_files, ec), end; !ec && outer != end; outer.increment(ec)) {
    std::error_code inner_ec;
    if (!outer->is_directory(inner_ec)) continue;
    for (fs::directory_iterator inner(outer->path(), inner_ec); !inner_ec && inner != end; inner.increment(inner_ec)) {
      if (inner->path().filename().string().find("AppleInc.iTunes") == std::string::npos) continue;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Found MS Store's Itunes.");
      return true;
    }
  }
  return false;
}

int RecoveryAppleMobileDeviceServiceError(const DiagnosisEnvironment& env) {
  int state = GetServiceStatus(kAmdsService);
  if (state == 0) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Apple Mobile Device Service is stopped.");
    // Tested before any restart: with the store edition present the service is left alone, and the
    // separate state lets the caller tell this case from a failed restart.
    if (IsInstalledMsstoreItunes(env)) return TVLX_DIAGNOSIS_TOOL_FAILED;
    if (RestartService(kAmdsService)) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Apple Mobile Device Service restarted successfully.");
      return TVLX_DIAGNOSIS_SUCCESS;
    }
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to restart Apple Mobile Device Service.");
    return TVLX_DIAGNOSIS_FAILURE;
  }
  // Only state 0 leads to a restart here; paused (2) falls through to the failure below, unlike in
  // the Bonjour repair.
  if (state == 1) return TVLX_DIAGNOSIS_SUCCESS;
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Unknown service state(%d)", state);
  return TVLX_DIAGNOSIS_FAILURE;
}

int RecoveryBonjourServiceError(const DiagnosisEnvironment&) {
  int state = GetServiceStatus(kBonjourService);
  // A paused service is repaired too; for it the stop inside RestartService has real work to do
  // before the start.
  if (state == 0 || state == 2) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Service is stopped. Restarting.");
    if (RestartService(kBonjourService)) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Service restarted successfully.");
      return TVLX_DIAGNOSIS_SUCCESS;
    }
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to restart service.");
    return TVLX_DIAGNOSIS_FAILURE;
  }
  if (state == 1) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Service already started.");
    return TVLX_DIAGNOSIS_SUCCESS;
  }
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Unknown service state(%d)", state);
  return TVLX_DIAGNOSIS_FAILURE;
}

}  // namespace tvlx::agent
