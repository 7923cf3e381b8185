// Which encode modes open on this PC; those are offered to tablets.
#pragma once

#include <cstdint>

// Opens the mode's encoder at 1024 x 768, 120 frames per second, and frees it.
bool tvlx_server_core_proc_manager_check_encode_mode(uint32_t mode);
// The bits of the probed modes that opened.
uint32_t tvlx_server_core_proc_manager_probe_encode_modes();
