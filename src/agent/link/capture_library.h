// The screen capture library, loaded from the program's folder on first
// use. Without it the capture requests get no response, which the core
// takes as a failed capture (as it takes a library without a capture).
#pragma once

#include <cstdint>
#include <string>

#include "common/messages/agent_messages.h"

namespace tvlx::agent {

// The library's answer to one capture request (314, 317 or 318): the
// address of the response it allocated, or 0. The request stays the caller's.
intptr_t capture_library_answer(const __TVLX_MESSAGE_HEADER* request);
// The library's Init, when it is there (notification 224).
void capture_library_init();
// Where the library is looked for.
std::string capture_library_path();

}  // namespace tvlx::agent
