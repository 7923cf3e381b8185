// The inquiry's attachment folder in a temporary folder that others share:
// at every start the main window empties it, but a link planted under its
// name or a folder of another user is left as it is and refused in the log;
// in the agent's own folder only its own regular files go.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/ui/inquiry_folder.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "page_harness.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

using namespace tvlx::agent;
namespace fs = std::filesystem;

// Plants a layout under the attachment folder's name, starts and destroys the main window, asks
// the crash reporter for its attachment file, and then checks the name, the files and the log
// against the layout's row. Environment variables lead the agent to a temporary folder and a
// simulated host made for that row, so they are set before the window exists. The log is released
// before its lines are read. The files called victim.txt must survive in every layout that has
// one.
constexpr uid_t kOtherUser = 65534;

struct Layout {
  const char* what;
  bool needs_root;  // another user's files can only be made by root
  // Called while target does not exist yet and outside is an empty folder.
  void (*plant)(const std::string& target, const std::string& outside);
  bool refused;
};

void write(const std::string& path, const char* text) { std::ofstream(path) << text; }

const Layout kLayouts[] = {
    {"a link to another folder", false,
     [](const std::string& target, const std::string& outside) {
       write(outside + "/victim.txt", "theirs");
       fs::create_directory_symlink(outside, target);
     },
     true},
    {"a folder of another user", true,
     [](const std::string& target, const std::string& outside) {
       fs::create_directory(target);
       write(target + "/victim.txt", "theirs");
       ASSERT_EQ(::chown((target + "/victim.txt").c_str(), kOtherUser, kOtherUser), 0);
       ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherUser), 0);
       // With write access for everybody, a refusal cannot come from a denied write; it has to
       // come from looking at the folder itself.
       ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
       (void)outside;
     },
     true},
    {"the agent's own folder", false,
     [](const std::string& target, const std::string& outside) {
       fs::create_directory(target);
       // Set explicitly, because the mode from create_directory depends on the umask: 022 would
       // give 0755.
       ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
       write(target + "/left-over.png", "ours");
       write(outside + "/victim.txt", "theirs");
       // Cleaning up must neither remove this link nor follow it to the file outside; both are
       // checked at the end.
       fs::create_symlink(outside + "/victim.txt", target + "/link.txt");
       fs::create_directory(target + "/sub");
       write(target + "/sub/inner.txt", "kept");
     },
     false},
};

TEST(AttachmentFolder, TheStartEmptiesOnlyAPrivateFolderOfThisUser) {
  SelectLanguage(LANGUAGE_ENGLISH);
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    if (layout.needs_root && ::geteuid() != 0) continue;
    TestFolders folders(current_test_name());
    const std::string temp = folders.root() + "/temp";
    const std::string outside = folders.root() + "/outside";
    const std::string target = temp + "/Tavolinex_tmp_target";
    fs::create_directories(temp);
    fs::create_directories(outside);
    layout.plant(target, outside);
    // A failed ASSERT inside plant leaves just that lambda, so the test has to stop here itself.
    if (HasFatalFailure()) return;
    struct stat before {};
    // lstat describes a planted link itself, where stat would describe the folder it points to.
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    const std::string host = folders.root() + "/host";
    fs::create_directories(host);
    std::ofstream(host + "/system.ini") << "[system]\nversion=10.0.22631\n";
    setenv("TVLX_HOST_ROOT", host.c_str(), 1);
    setenv("TVLX_FOLDER_TEMP", temp.c_str(), 1);
    log_set_path(platform::KnownFolder::LocalAppData, nullptr);
    {
      // The window is gone at the end of this block, before the crash reporter runs. Each of the
      // two meets the folder once, which makes the two refusals counted below.
      CTVLX_UIDlg window(false);
      ASSERT_TRUE(window.OnInitDialog());
      window.DestroyWindow();
    }
    // The crash reporter's attachment file goes into the same folder.
    const std::string zip = folders.root() + "/report.zip";
    write(zip, "zip");
    const std::string attachment = TVLX_PIG::createAttachInfoFile({}, zip);
    log_release();
    unsetenv("TVLX_HOST_ROOT");
    unsetenv("TVLX_FOLDER_TEMP");

    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    // st_mode holds the file type as well as the permissions, so a link replaced by a real folder
    // would show here, as would a chmod.
    EXPECT_EQ(after.st_mode, before.st_mode) << "the name is still what was planted";
    EXPECT_EQ(after.st_uid, before.st_uid);
    const std::vector<LogLine> lines = read_log_lines(folders.logs());
    if (layout.refused) {
      // For the link layout this path resolves to victim.txt in the outside folder; for the other
      // user's folder it is the file inside.
      EXPECT_TRUE(fs::exists(fs::path(target) / "victim.txt")) << "nothing deleted through it";
      EXPECT_EQ(attachment, "") << "nothing written through it";
      EXPECT_EQ(count_log_lines(lines, "attachment folder refused"), 2) << "the window and the crash reporter";
    } else {
      EXPECT_FALSE(fs::exists(target + "/left-over.png")) << "the agent's own file goes";
      EXPECT_TRUE(fs::is_symlink(target + "/link.txt")) << "a link inside is not the agent's file";
      EXPECT_TRUE(fs::exists(outside + "/victim.txt"));
      EXPECT_TRUE(fs::exists(target + "/sub/inner.txt"));
      // The name comes from the zip's, with the extension changed: report.zip gives report.txt in
      // the attachment folder.
      EXPECT_EQ(attachment, target + "/report.txt");
      EXPECT_EQ(count_log_lines(lines, "attachment folder refused"), 0);
    }
  }
}

}  // namespace
}  // namespace tvlx::test
