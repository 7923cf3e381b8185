// The diagnosis's checks and repairs, one function per row: the product's
// files, the connected tablets, the two services the USB and Wi-Fi routes
// need (found by their processes, repaired through the service manager)
// and adb. Results are diagnosis states. Each runs on a worker thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tvlx::agent {

enum TVLX_DIAGNOSIS_STATE : int {
  TVLX_DIAGNOSIS_READY = 0,
  TVLX_DIAGNOSIS_DONT = 1,
  TVLX_DIAGNOSIS_RUNNING = 2,
  TVLX_DIAGNOSIS_SUCCESS = 3,
  TVLX_DIAGNOSIS_FAILURE = 4,
  TVLX_DIAGNOSIS_DONE = 5,
  // A required tool could not be run, or the store edition of iTunes is installed.
  TVLX_DIAGNOSIS_TOOL_FAILED = 6,
  // An Android device is attached but cannot be used (not authorised, or no permission).
  TVLX_DIAGNOSIS_UNAUTHORIZED = 7,
};

const wchar_t* diagnosis_state_name(int state);

// What the checks look at; the defaults are the system's.
struct DiagnosisEnvironment {
  std::string program_folder;  // the product's files
  std::string adb;             // the adb program
  std::chrono::milliseconds adb_limit{10000};
  // Whether a tablet is connected, as the window last knew (any thread).
  std::function<bool()> has_tablets;
  // The folder of installed programs (for the store edition of iTunes).
  std::string program_files;
};

DiagnosisEnvironment system_diagnosis_environment();

int DiagnosticFileExist(const DiagnosisEnvironment& env);
int DiagnosticClientConnectionStatus(const DiagnosisEnvironment& env);
int DiagnosticAMDS(const DiagnosisEnvironment& env);
int DiagnosticAndroidConnection(const DiagnosisEnvironment& env);
int DiagnosticBonjour(const DiagnosisEnvironment& env);

int RecoveryAppleMobileDeviceServiceError(const DiagnosisEnvironment& env);
int RecoveryAdbServer(const DiagnosisEnvironment& env);
int RecoveryBonjourServiceError(const DiagnosisEnvironment& env);

// The state of `adb devices` output: SUCCESS when a device is usable or none
// is attached, UNAUTHORIZED when one is attached but unusable.
int adb_devices_state(const std::string& output);

bool RunningProcess(const std::string& exe_name);
// 0 stopped, 1 running, 2 paused, 3 anything else or a failure.
int GetServiceStatus(const std::string& service_name);
// Stops the service, waits for it to stop, starts it.
bool RestartService(const std::string& service_name);
bool IsInstalledMsstoreItunes(const DiagnosisEnvironment& env);
// Runs adb with one argument: true when it ended within the limit with 0.
bool ExecuteAdbCommand(const DiagnosisEnvironment& env, const std::string& command);

}  // namespace tvlx::agent
