// "systeminfo.log": the services, programs and display adapters of the
// system as UTF-16 text with a byte-order mark.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/file_handle.h"

// Report file written section by section; tracks whether it is still empty.
struct ReportFile {
  tvlx::platform::FileHandle file;
  uint64_t size = 0;
};

// Deletes and rewrites folder + "/systeminfo.log"; skipped when it cannot be created.
void WriteSystemInfoReport(const std::string& folder);

// Writes FF FE first when the file is empty, then the text's UTF-16 units.
void AppendTextToFile(ReportFile& report, const std::u16string& text);
// "[ " + message + code + " ]\n\n"
std::u16string FormatErrorText(const char* message, uint32_t code);

void WriteServiceList(ReportFile& report);
void WriteProgramList(ReportFile& report);
void WriteDisplayAdapterList(ReportFile& report);
