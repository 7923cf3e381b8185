// The capture requests to the agent (start 317, frame 314, stop 318): each
// answers the response's result, or 1 when no response came back.
#pragma once

#include <cstdint>
#include <string>

#include "common/messages/agent_messages.h"

uint32_t tvlx_server_core_proc_manager_start_capture(const std::u16string& display_name, uint32_t width,
                                                     uint32_t height, uint16_t frame_rate);
// `info` receives the response's frame information.
uint32_t tvlx_server_core_proc_manager_get_display_buffer(const std::u16string& display_name, uint8_t* buffer,
                                                          uint32_t width, uint32_t height, uint16_t orientation,
                                                          TVLX_DISPLAY_BUFFER_FRAME_INFO& info);
uint32_t tvlx_server_core_proc_manager_stop_capture(const std::u16string& display_name);
