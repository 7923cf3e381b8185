// The virtual HID manager.
#pragma once

struct __HID_MANAGER {};

int tvlx_server_core_hid_manager_init();
void tvlx_server_core_hid_manager_cleanup();

// Stand-in only: forgets the start-up attempts counted for
// TVLX_TEST_HID_INIT_FAILURES (tests that run several start-ups in one process).
void tvlx_server_core_hid_manager_reset_test_attempts();
