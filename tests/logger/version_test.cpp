/*
 * Checks how CVersion reads the version record of the running program, of a loaded module and of a
 * file that has none. The last case must give zeros and a single warning, which a debug output
 * sink collects in g_lines.
 */
#include "common/version/version.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/system/debug_output.h"

namespace {
std::mutex g_lock;
std::vector<std::wstring> g_lines;
void capture(std::wstring_view text) {
  std::lock_guard lock(g_lock);
  g_lines.emplace_back(text);
}
}  // namespace

TEST(Version, ProgramAndModulesReportTheStampedVersion) {
  // The empty wide literal in front makes the joined literal wide, as the macro is a narrow
  // string.
  EXPECT_EQ(CVersion::selfVersion().toString(), L"" TVLX_EXPECTED_VERSION);

  void* lib = dlopen(TVLX_STAMPED_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  void* anchor = dlsym(lib, "tvlx_stamped_module_anchor");
  ASSERT_NE(anchor, nullptr);
  // The module is identified by an address inside it, so the library must stay loaded until this
  // call is done.
  const CVersion v = CVersion::moduleVersion(anchor);
  EXPECT_EQ(v.toString(), L"3.1.4.15.");
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.build, 4u);
  EXPECT_EQ(v.revision, 15u);
  dlclose(lib);
}

TEST(Version, FileWithoutRecordIsZeroWithOneWarning) {
  g_lines.clear();
  tvlx::platform::set_debug_output_sink(capture);
  // The second argument is the caller's name, which the warning must carry in its brackets.
  const CVersion v = CVersion::fileVersion("/bin/true", "CVersion::selfVersion");
  tvlx::platform::set_debug_output_sink(nullptr);
  EXPECT_EQ(v.toString(), L"0.0.0.0.");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find(L"[GENERAL:WARN]"), std::wstring::npos);
  EXPECT_NE(g_lines[0].find(L"[CVersion::selfVersion:"), std::wstring::npos);
  EXPECT_NE(g_lines[0].find(L"failed get handle with GetFileVersionInfoSize. ec : 1813"),
            std::wstring::npos);
}

TEST(Version, TextEndsWithADot) {
  CVersion v;
  v.major = 1, v.minor = 2, v.build = 3, v.revision = 4;
  EXPECT_EQ(v.toString(), L"1.2.3.4.");
}
