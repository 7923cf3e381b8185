// The main window starts a core that never stops talking and is shut down
// while its messages are still arriving: the window's copies are all freed
// (AddressSanitizer), nothing races (ThreadSanitizer), the core is cleaned
// up and unloaded, and no core thread is left.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/link/link_state.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "page_harness.h"
#include "platform/process/dynamic_library.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

TEST(WindowShutdown, WithMessagesInFlight) {
  TestFolders folders(current_test_name());
  setenv("TVLX_HOST_ROOT", folders.root().c_str(), 1);
  std::ofstream(folders.root() + "/system.ini") << "[system]\nversion=10.0.22631\n";
  // A reference of our own keeps the stand-in readable after the window unloads it.
  platform::LibraryHandle core = platform::load_library(TVLX_FLOOD_CORE);
  ASSERT_NE(core, nullptr);
  auto sent = reinterpret_cast<int (*)()>(platform::find_symbol(core, "flood_core_sent"));
  auto exit_seen = reinterpret_cast<int (*)()>(platform::find_symbol(core, "flood_core_exit_seen"));
  auto start_seen = reinterpret_cast<int (*)()>(platform::find_symbol(core, "flood_core_start_seen"));
  auto running = reinterpret_cast<bool (*)()>(platform::find_symbol(core, "flood_core_running"));
  {
    agent::CTVLX_UIDlg window(false);
    ASSERT_TRUE(window.OnInitDialog());
    ASSERT_NE(agent::link_core_module(), nullptr);
    // Let the window handle a good many, then leave with more on the way.
    ASSERT_TRUE(wait_until([&] { return sent() > 3000 && start_seen() == 1; }));
    window.OnTrayMenuExit();
    EXPECT_EQ(exit_seen(), 1);
    EXPECT_EQ(window.DestroyWindow(), 0);
    EXPECT_EQ(agent::link_core_module(), nullptr);
    EXPECT_EQ(agent::link_window(), nullptr);
    EXPECT_FALSE(running());
    wait_until([] { return false; }, 50);  // posted messages left in the queue meet a closed window
  }
  platform::free_library(core);
  unsetenv("TVLX_HOST_ROOT");
}

}  // namespace
}  // namespace tvlx::test
