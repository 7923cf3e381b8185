// Test-only: this program defines getrandom itself and exports it, so the
// core library loaded into it draws its random bytes here. Off, it is the
// system call; on, every call fails as a broken random source does.
#pragma once

void tvlx_test_set_random_failing(bool failing);
