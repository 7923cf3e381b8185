/*
 * Writes systeminfo.log as three sections: services, installed programs, then display adapters.
 * Each section builds its text from UTF-8 platform data and passes it to AppendTextToFile, which
 * does the encoding and keeps the running size in the shared ReportFile. A section whose data is
 * not available writes an error line in place of its list, and the next section still follows.
 */
#include "tools/log_collector/system_info_report.h"

#include "common/text/text.h"
#include "platform/display/display_adapters.h"
#include "platform/files/file_io.h"
#include "platform/system/installed_programs.h"
#include "platform/system/service_list.h"

namespace {

using tvlx::text::utf8_to_utf16_lossy;

constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorFileNotFound = 2;

std::u16string u(const std::string& utf8) { return utf8_to_utf16_lossy(utf8); }

}  // namespace

void AppendTextToFile(ReportFile& report, const std::u16string& text) {
  // The mark FF FE announces little-endian text and has to match the byte order below. It depends
  // on `size`, so text written to the file by another route would put the mark in the wrong place.
  if (report.size == 0) report.size += report.file.write("\xFF\xFE", 2);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first: 'A', 0x0041, goes out as 41 00. Characters outside the basic plane are two
    // units and are written one after the other.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  report.size += report.file.write(bytes.data(), bytes.size());
}

std::u16string FormatErrorText(const char* message, uint32_t code) {
  // With the message "Service List Error dwcbBytesNeeded == 0 : " and code 259 the line ends in
  // "== 0 : 259 ]". The message brings its own separator.
  return u"[ " + u(message) + u(std::to_string(code)) + u" ]" + u"\n\n";
}

void WriteServiceList(ReportFile& report) {
  const auto services = tvlx::platform::service_list();
  // An empty list is reported as an error with a fixed code, not one taken from the failing call.
  if (services.empty()) {
    AppendTextToFile(report, FormatErrorText("Service List Error dwcbBytesNeeded == 0 : ", kErrorNoMoreItems));
    return;
  }
  AppendTextToFile(report, u"[Service List Start] \n\n");
  for (const auto& s : services)
    AppendTextToFile(report, u"\t display_name : " + u(s.display_name) + u"\n\t service_name : " + u(s.service_name) +
                                 u"\n\t service_current_status : " + u(std::to_string(s.current_state)) + u"\n\n");
  AppendTextToFile(report, u"\n[Service List End] \n");
}

void WriteProgramList(ReportFile& report) {
  // No value means the list could not be read; an empty list still gets its start and end lines.
  const auto programs = tvlx::platform::installed_program_names();
  if (!programs) {
    AppendTextToFile(report, FormatErrorText("Program List Error SHGetKnownFolderItem Failed : ", kErrorFileNotFound));
    return;
  }
  AppendTextToFile(report, u"\n[Program List Start] \n\n");
  for (const auto& name : *programs) AppendTextToFile(report, u"\t program_name : " + u(name) + u"\n");
  AppendTextToFile(report, u"\n[Program List End] \n");
}

void WriteDisplayAdapterList(ReportFile& report) {
  AppendTextToFile(report, u"\n[Display Adapter List Start] \n\n");
  for (const auto& adapter : tvlx::platform::display_adapters()) {
    const auto& d = adapter.device;
    AppendTextToFile(report, u"\t device_name : " + u(d.name) + u"\n\t device_string : " + u(d.text) +
                                 u"\n\t device_id : " + u(d.id) + u"\n\t device_key: " + u(d.key) +
                                 u"\n\t state_flags: " + u(std::to_string(d.state_flags)) + u"\n\n");
    for (const auto& m : adapter.monitors) {
      // Lists only monitors with bit 0x1 set and bit 0x8 clear: flags 0x1 and 0x3 are written, 0x0
      // and 0x9 are skipped. The adapters themselves are not filtered.
      if ((m.state_flags & 0x1) == 0 || (m.state_flags & 0x8) != 0) continue;
      AppendTextToFile(report, u"\t device_monitor_name : " + u(m.name) + u"\n\t device_monitor_string : " +
                                   u(m.text) + u"\n\t device_monitor_id : " + u(m.id) + u"\n\t device_monitor_key: " +
                                   u(m.key) + u"\n\t device_monitor_state_flags: " +
                                   u(std::to_string(m.state_flags)) + u"\n\n");
    }
  }
  AppendTextToFile(report, u"\n[Display Adapter List End] \n");
}

void WriteSystemInfoReport(const std::string& folder) {
  const std::string path = folder + "/systeminfo.log";
  // Deleted up front, so that a failed creation does not leave an older report to be collected as
  // the current one.
  tvlx::platform::delete_file(path);
  ReportFile report{tvlx::platform::FileHandle::create_always(path), 0};
  if (!report.file.valid()) return;
  WriteServiceList(report);
  WriteProgramList(report);
  WriteDisplayAdapterList(report);
  // Closed here because the collector opens the file again to archive it.
  report.file.close();
}
