// The records that describe the machine, the process and the crash.
#include <string>

#include "common/crash/crash_handler.h"
#include "common/crash/launch_times.h"
#include "common/text/text.h"
#include "common/version/version.h"
#include "platform/system/user_locale.h"
#include "platform/system/wmi_facts.h"

int TVLX_PIG::connectComWMI() { return 0; }  // the facts are read where they are asked for

void TVLX_PIG::disconnectComWMI() {}

// Keeps the text before the first '|': "A|B|C" gives "A". Without a bar find returns npos and
// substr keeps the whole value; a property that cannot be read gives an empty string.
std::string TVLX_PIG::getInformationWMI(const std::string& class_name, const std::string& property) {
  const std::string value = tvlx::platform::wmi_property(class_name, property).value_or("");
  return value.substr(0, value.find('|'));
}

// Fills the record that get_crash_info and get_attachment_info nest under "device". A fact that is
// unavailable is set as an empty string, so its key is still present.
void TVLX_PIG::get_device_info(Record& record, uint32_t app_build) {
  record.set("appBuild", std::to_string(app_build));
  record.set("appVersion", tvlx::text::wide_to_utf8(CVersion::selfVersion().toString()));
  record.set("carrierCountry", tvlx::platform::user_country_code().value_or(""));
  record.set("locale", tvlx::platform::user_locale_name().value_or(""));
  record.set("model", getInformationWMI("win32_computersystemproduct", "Name"));
  record.set("oemName", getInformationWMI("win32_computersystemproduct", "Vendor"));
  record.set("osName", getInformationWMI("Win32_OperatingSystem", "Caption"));
  record.set("osVersion", getInformationWMI("Win32_OperatingSystem", "Version"));
  record.set("osBuild", getInformationWMI("Win32_OperatingSystem", "BuildNumber"));
  record.set("sdkName", "appcenter.custom");
  record.set("sdkVersion", "1.9.1");
  record.set("timeZoneOffset", getInformationWMI("Win32_OperatingSystem", "CurrentTimeZone"));
}

// The filled record is what get_crash_info nests under "exception".
void TVLX_PIG::get_exception_info(Record& record, const std::string& stack_trace, const std::string& type,
                                  const std::string& message) {
  record.set("stackTrace", stack_trace);
  record.set("type", type);
  record.set("message", message);
}

// The device and exception records must be filled before this call, as set_record stores their
// JSON text at that moment and later changes would not show.
void TVLX_PIG::get_crash_info(Record& record, const Record& device, const std::string& id, uint32_t pid,
                              const std::string& process_name, const std::string& thread_id,
                              const Record& exception) {
  // The time is taken once, so that a process without a recorded launch time gets exactly equal
  // launch and crash times.
  const std::string now = tvlx::crash::utc_timestamp();
  record.set("type", "managedError");
  record.set("id", id);
  record.set("userId", getInformationWMI("win32_computersystemproduct", "UUID"));
  record.set("timestamp", now);
  // A process that never registered counts as launched now.
  record.set("appLaunchTimestamp", tvlx::crash::launch_time(pid).value_or(now));
  record.set("architecture", getInformationWMI("Win32_OperatingSystem", "OSArchitecture"));
  // Values set this way are written as JSON strings, so this comes out as "true" in quotes, not as
  // a JSON boolean.
  record.set("fatal", "true");
  record.set("processId", std::to_string(pid));
  record.set("processName", process_name);
  record.set("errorThreadId", thread_id);
  record.set("errorThreadName", "");
  record.set_record("device", device);
  record.set_record("exception", exception);
}

// The id must be the one given to get_crash_info, since errorId ties the attachment to that crash.
// For id "42" the file name is "42.zip". The content itself is added by createAttachInfoFile,
// which splices these fields in before "data".
void TVLX_PIG::get_attachment_info(Record& record, const Record& device, const std::string& id) {
  record.set("type", "errorAttachment");
  record.set("contentType", "application/octet-stream");
  record.set("fileName", id + ".zip");
  record.set("errorId", id);
  record.set_record("device", device);
}

// Gives the complete object with its braces, the form crashLogCommand places in its "logs" array.
std::string TVLX_PIG::makeJsonString(const Record& record) { return record.json(); }
