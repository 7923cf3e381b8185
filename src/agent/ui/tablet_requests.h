// The requests the page sends the core about the current tablet, as whole
// blocks (header and body; every byte a field does not name is 0). Pure:
// the window hands each block to the agent link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::agent {

using MessageBlock = std::vector<uint8_t>;

// 206: the tablet shows that display ("Extend" for the virtual one).
MessageBlock set_display_request(const std::u16string& uuid, const std::u16string& display_name);
// 207: the tablet's display scaling (0, 1 or 2).
MessageBlock set_display_scaling_request(const std::u16string& uuid, uint16_t display_scaling);
// 208: the tablet's frame rate.
MessageBlock set_frame_rate_request(const std::u16string& uuid, uint16_t frame_rate);
// 211: the tablet's settings back to the core's defaults.
MessageBlock init_client_config_request(const std::u16string& uuid);
// 212: start at logon (the uuid travels along unread).
MessageBlock set_auto_start_request(const std::u16string& uuid, uint16_t auto_start);
// 214: can a virtual display be had for tablets of this app type.
MessageBlock virtual_display_available_request(uint16_t client_app_type);

}  // namespace tvlx::agent
