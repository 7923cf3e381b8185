// TVLX_PIG, the crash and error reporter linked by the server core and the
// agent: a dump server in a process of its own, a crash handler in each
// module that installs one, and the report maker that packs a dump and
// uploads it with the machine's description to the report service.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/crash/report_record.h"
#include "common/crash/report_settings.h"
#include "platform/crash/crash_pipe.h"

namespace google_breakpad {

// A client of the dump server, as its callbacks see it.
struct ClientInfo {
  uint32_t pid = 0;
  std::optional<uint32_t> crash_thread_id;
  uint32_t crash_id = 0;
  tvlx::platform::CrashPipeEntries custom_info;
  std::string image_path;  // the client's program, taken when it registered
};

void onClientConnectedCallback(void* context, const ClientInfo* client);
void onClientDumpRequestCallback(void* context, const ClientInfo* client, const std::string* dump_path);
void onClientExitedCallback(void* context, const ClientInfo* client);
// After the crash handler handled a crash; dump_folder and dump_id are null
// when the dump server wrote the dump.
bool onClientCallback(const char* dump_folder, const char* dump_id, void* context, bool succeeded);

}  // namespace google_breakpad

class TVLX_PIG {
 public:
  using Record = tvlx::crash::ReportRecord;

  // Starts the dump server program beside this module; null/false when it
  // cannot be started. Once per module copy.
  static bool InitBreakpadServer();
  // The crash handler; with use_crash_server, dumps go through the server.
  static bool InitBreakpadClient(bool use_crash_server);
  // The dump server program's body (fds: listening socket, lifeline).
  static int RunCrashServer(int listen_fd, int lifeline_fd);

  // Crash reports: server side (a client's dump) and handler side (a dump
  // this process wrote itself).
  static void sendCrashReportToAppcenter(const google_breakpad::ClientInfo& client,
                                         const std::string& dump_path);
  static void sendCrashReportToAppcenter(const std::string& dump_folder, const std::string& dump_id);

  // The agent's error report: at most once per code within the interval.
  static void sendErrorReportToAppcenter(std::u16string error_code);
  static bool checkSendInterval(const std::u16string& error_code);
  static std::string generateErrorId();
  static constexpr std::chrono::seconds kErrorSendInterval{301};

  // Machine facts (WMI on Windows; see platform/system/wmi_facts.h).
  static int connectComWMI();
  static void disconnectComWMI();
  static std::string getInformationWMI(const std::string& class_name, const std::string& property);

  static void get_device_info(Record& record, uint32_t app_build);
  static void get_exception_info(Record& record, const std::string& stack_trace, const std::string& type,
                                 const std::string& message);
  static void get_crash_info(Record& record, const Record& device, const std::string& id, uint32_t pid,
                             const std::string& process_name, const std::string& thread_id,
                             const Record& exception);
  static void get_attachment_info(Record& record, const Record& device, const std::string& id);
  static std::string makeJsonString(const Record& record);

  // Files of a crash report.
  static std::string changeFileToZip(const std::string& path);
  static std::string createAttachInfoFile(const Record& record, const std::string& zip_path);
  static void deleteDumpFiles(const std::string& file_path);

  // Uploads: one curl run each, arguments as a vector, the secret on its input.
  static bool processCmd(const std::vector<std::string>& args, const tvlx::crash::ReportSettings& settings);
  static std::vector<std::string> crashLogCommand(const tvlx::crash::ReportSettings& settings,
                                                  const std::string& crash_json);
  static std::vector<std::string> attachmentCommand(const tvlx::crash::ReportSettings& settings,
                                                    const std::string& attachment_path);

  static tvlx::platform::CrashServerProcess* crash_server;
  static std::mutex report_mutex;
};
