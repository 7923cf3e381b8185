// Assigning the virtual pen and touch screen to the monitor a tablet shows.
#pragma once

#include <cstdint>
#include <string>

// 0 when both devices were mapped to the display.
int set_display_mapping_for_win8_or_greater(const std::u16string& display_name, uint16_t client_app_type);
