// EnumDisplaySettingsW and ChangeDisplaySettingsExW over the displays of the
// platform host's topology ("\\.\DISPLAY1" is its first monitor). A change
// asks the host to switch the monitor to a mode of its list: for a monitor an
// indirect display driver brought in, one of the modes that driver gave; the
// configured monitor has only the mode it started in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::platform {

// The fields of a DEVMODEW that the agent reads and writes.
struct DevMode {
  uint32_t bits_per_pel = 32;
  uint32_t pels_width = 0;
  uint32_t pels_height = 0;
  uint32_t display_frequency = 0;
  uint32_t display_fixed_output = 0;  // DMDFO_DEFAULT 0
};

constexpr int ENUM_CURRENT_SETTINGS = -1;

// The mode of that number (0, 1, ...) or the current one; nothing past the
// last mode or for an unknown display.
std::optional<DevMode> enum_display_settings(const std::string& device_name, int mode_num);

constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
constexpr int32_t DISP_CHANGE_FAILED = -1;
constexpr int32_t DISP_CHANGE_BADMODE = -2;
constexpr uint32_t CDS_UPDATEREGISTRY = 0x00000001;
constexpr uint32_t CDS_GLOBAL = 0x00000008;
constexpr uint32_t CDS_RESET = 0x40000000;

// The display's width, height and colour depth from `mode`; a frequency of 0
// asks for none (the current one where the size has it). SUCCESSFUL once the
// monitor shows the mode, BADMODE for a mode it does not have, FAILED with
// no host or no such display. The flags change nothing here: the host keeps
// no mode across its runs, so there is no registry to update.
int32_t change_display_settings_ex(const std::string& device_name, const DevMode& mode, uint32_t flags);

}  // namespace tvlx::platform
