// The crash report: the dump zipped and base64-encoded into an attachment
// file, then two uploads (the crash log, the attachment).
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/files/file_io.h"
#include "platform/files/module_path.h"
#include "platform/process/process_info.h"

using tvlx::text::wide;

namespace {

// Made for the log only. Arguments are joined with spaces and no quoting, so the line need not
// split back into the same arguments; processCmd is given the vector.
std::string joined(const std::vector<std::string>& args) {
  std::string line = "curl";
  for (const auto& a : args) line += " " + a;
  return line;
}

// What the two senders find out in different ways, brought into one form so that report() need not
// know which side it runs on.
struct Crash {
  std::string id;
  uint32_t pid = 0;
  std::string process_name;
  std::string thread_id;
};

// Steps shared by both sides, from the records to the uploads.
void report(const Crash& crash, const std::string& dump_path, const char* function, bool trace_records) {
  // The device record is filled first because the crash log and the attachment are both built from
  // it.
  TVLX_PIG::Record device, exception, record, attachment;
  TVLX_PIG::get_device_info(device, tvlx::platform::process_expected_os_version(crash.pid));
  if (trace_records) {
    TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"device_info_json_string : %hs",
                TVLX_PIG::makeJsonString(device).c_str());
  }
  TVLX_PIG::get_exception_info(exception, "CRASH", "minidump", "");
  TVLX_PIG::get_crash_info(record, device, crash.id, crash.pid, crash.process_name, crash.thread_id, exception);
  const std::string crash_json = TVLX_PIG::makeJsonString(record);
  if (trace_records) {
    TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"crash_info_json_string : %hs", crash_json.c_str());
  }
  TVLX_PIG::get_attachment_info(attachment, device, crash.id);

  // From here the dump passes through three files, the dump, the zip and the attachment, and each
  // is deleted once the next step has had its turn. A failed zip ends the report before any
  // upload.
  const std::string zip = TVLX_PIG::changeFileToZip(dump_path);
  if (zip.empty()) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"create dump to zip file failed");
    tvlx::platform::delete_file(dump_path);
    return;
  }
  TVLX_PIG::deleteDumpFiles(dump_path);
  const std::string attach_file = TVLX_PIG::createAttachInfoFile(attachment, zip);
  // Deleted before the result is checked, so the zip does not stay behind when the attachment file
  // could not be made.
  tvlx::platform::delete_file(zip);
  if (attach_file.empty()) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"create attach info file failed");
    return;
  }
  const auto settings = tvlx::crash::report_settings(tvlx::crash::ReportSender::Crash);
  const auto crash_command = TVLX_PIG::crashLogCommand(settings, crash_json);
  TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"send_crash_string : %hs",
              joined(crash_command).c_str());
  // The attachment is sent whatever this upload returns. Both were built with crash.id, which ties
  // them together.
  TVLX_PIG::processCmd(crash_command, settings);
  const auto attach_command = TVLX_PIG::attachmentCommand(settings, attach_file);
  TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"send_attach_string : %hs",
              joined(attach_command).c_str());
  TVLX_PIG::processCmd(attach_command, settings);
  tvlx::platform::delete_file(attach_file);
}

std::string without_dmp(std::string name) {
  // Searches again from the start after each removal, so a ".dmp" formed by joining the two ends
  // goes too: "a.d.dmpmp" becomes "a.dmp", then "a".
  for (size_t at; (at = name.find(".dmp")) != std::string::npos;) name.erase(at, 4);
  return name;
}

}  // namespace

void TVLX_PIG::sendCrashReportToAppcenter(const google_breakpad::ClientInfo& client,
                                          const std::string& dump_path) {
  static const char* const function = "sendCrashReportToAppcenter";
  // Paired with disconnectComWMI on both ways out of this function; a new early return needs the
  // same call.
  connectComWMI();
  Crash crash;
  crash.id = without_dmp(tvlx::platform::file_name_of(dump_path));
  crash.pid = client.pid;
  crash.process_name = tvlx::platform::file_name_of(client.image_path);
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"product_name : %hs", crash.process_name.c_str());
  if (client.custom_info.empty()) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"CustomClientInfo is NULL");
    disconnectComWMI();
    return;
  }
  // A client whose crashing thread is not known is reported with an empty thread id, not with 0.
  crash.thread_id = client.crash_thread_id ? std::to_string(*client.crash_thread_id) : "";
  report(crash, dump_path, function, false);
  disconnectComWMI();
}

void TVLX_PIG::sendCrashReportToAppcenter(const std::string& dump_folder, const std::string& dump_id) {
  static const char* const function = "sendCrashReportToAppcenter";
  connectComWMI();
  // Must match the name on_crash gave the file: folder, id, then ".dmp".
  const std::string dump_path = dump_folder + "/" + dump_id + ".dmp";
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"_file_path : %s", wide(dump_path).c_str());
  Crash crash;
  crash.id = dump_id;
  // Here the crashed process and the reporting one are the same, so its id and program name are
  // read directly instead of from a ClientInfo.
  crash.pid = tvlx::platform::current_process_id();
  crash.process_name = tvlx::platform::file_name_of(tvlx::platform::program_path());
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"product_name : %hs", crash.process_name.c_str());
  crash.thread_id = "0";
  report(crash, dump_path, function, true);
  disconnectComWMI();
}
