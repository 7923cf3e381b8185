/*
 * Drives the logger through its public calls and then reads back the files it wrote. The fixture
 * points LocalAppData at a fresh folder and works out the names of the two rotated files, F0 and
 * F1, from the configured path. A test logs, calls log_release and only then reads, so that the
 * logger is finished with the file. Debug output is caught by a sink that collects lines in
 * globals under a mutex. Two tests need a logger with state of its own and use a loaded module or
 * a child process for it.
 */
#include "common/log/logger.h"

#include <gnu/libc-version.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "common/log/file_logger.h"
#include "common/text/text.h"
#include "platform/system/debug_output.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;
using tvlx::platform::KnownFolder;

namespace {

std::mutex g_debug_lock;
std::vector<std::wstring> g_debug_lines;

// The text is copied into the list because a string_view does not keep its characters alive after
// the call.
void capture_debug(std::wstring_view text) {
  std::lock_guard lock(g_debug_lock);
  g_debug_lines.emplace_back(text);
}

std::u16string read_utf16(const std::string& name) { return tvlx::test::read_utf16le_file(name); }

// Drops the byte order mark and splits at CRLF. Text after the last CRLF is not returned, so a
// line written without its ending is missing from the count and fails the tests that check it.
std::vector<std::string> lines_of(const std::string& name) {
  std::u16string text = read_utf16(name);
  if (!text.empty() && text[0] == u'\uFEFF') text.erase(0, 1);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    lines.push_back(tvlx::text::utf16_to_utf8(text.substr(start, end - start)));
  }
  return lines;
}

// Each test logs into a folder of its own.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep runs going on at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("tvlx-logger-" + std::to_string(tvlx::platform::current_process_id()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The override is set before log_set_path so that the path taken from LocalAppData lies under
    // root_. With a null module the file is named after the program alone.
    tvlx::platform::set_known_folder_override(KnownFolder::LocalAppData, root_.string());
    log_set_path(KnownFolder::LocalAppData, nullptr);
    path_ = log_get_path();
    f0_ = tvlx::log_file::rotated_name(path_, 0);
    f1_ = tvlx::log_file::rotated_name(path_, 1);
  }
  void TearDown() override {
    // The logger is released before its folder is removed, so that it no longer works on a file
    // there.
    log_release();
    tvlx::platform::set_debug_output_sink(nullptr);
    fs::remove_all(root_);
  }

  // A file of `size` bytes with a valid start, dated `age` in the past.
  void make_full(const std::string& name, uint64_t size, std::chrono::seconds age) {
    {
      // FF FE is the byte order mark of UTF-16 little-endian. The inner block closes the stream,
      // so both bytes are in the file before it is resized.
      std::ofstream out(name, std::ios::binary);
      out << '\xFF' << '\xFE';
    }
    // Growing the file fills it with zero bytes after the mark; size is the total, mark included.
    // The time is set last because resizing would change it again.
    fs::resize_file(name, size);
    fs::last_write_time(name, fs::file_time_type::clock::now() - age);
  }

  fs::path root_;
  std::string path_, f0_, f1_;
};

}  // namespace

TEST_F(LoggerTest, PathNamesTheProgramOrTheModule) {
  EXPECT_EQ(path_, (root_ / "Halvorn/Tavolinex/tvlx_logger_tests.log").string());
  EXPECT_EQ(f0_, (root_ / "Halvorn/Tavolinex/tvlx_logger_tests_0.log").string());
  EXPECT_EQ(f1_, (root_ / "Halvorn/Tavolinex/tvlx_logger_tests_1.log").string());
  EXPECT_TRUE(fs::is_directory(root_ / "Halvorn/Tavolinex"));

  // An address inside libc serves as the module handle, so the file name should start with libc's
  // own file name, followed by the program's.
  log_set_path(KnownFolder::LocalAppData, reinterpret_cast<tvlx::platform::ModuleHandle>(&::gnu_get_libc_version));
  const std::string with_module = tvlx::platform::file_name_of(log_get_path());
  EXPECT_TRUE(std::regex_match(with_module, std::regex(R"(libc\.so.*_tvlx_logger_tests\.log)")))
      << with_module;
}

TEST_F(LoggerTest, LineFormatAndFileEncoding) {
  log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "tvlx_server_core_init", 45, L"==> PROTOCOL_VER: %d",
            103);
  // Type 512 has no name and is printed as UNKNOWN. The line mixes a wide argument and a UTF-8
  // one, and both must come out as the same kind of text in the file.
  log_write(LOG_LEVEL_CRITICAL, 512, "f", 1, L"%s and %S", L"wide \u00E9", "narrow \xE4\xB8\xAD");
  log_write(LOG_LEVEL_ERROR, LOG_TYPE_ADB, "g", 2, L"plain");
  log_release();

  const auto lines = lines_of(f0_);
  ASSERT_EQ(lines.size(), 3u);
  const std::string pid = std::to_string(tvlx::platform::current_process_id());
  const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\])";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(stamp + R"(\[GENERAL:INFO\]\[)" + pid +
                           R"(:\d+\]\[tvlx_server_core_init:45\] ==> PROTOCOL_VER: 103)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"(\[UNKNOWN:CRITICAL\].*\[f:1\] wide \xC3\xA9 and narrow \xE4\xB8\xAD)")))
      << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(\[ADB:ERROR\])")));

  // A real oracle for the encoding.
  const auto r = tvlx::platform::run_process({.executable = "/usr/bin/file", .args = {"-b", f0_}});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("UTF-16, little-endian text"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("with CRLF line terminators"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(path_));  // the configured path itself is never written
}

TEST_F(LoggerTest, LevelsAboveInfoAreDroppedEverywhere) {
  {
    // The lock is held only while clearing. capture_debug takes the same mutex, so logging under
    // the lock could block for good.
    std::lock_guard lock(g_debug_lock);
    g_debug_lines.clear();
  }
  tvlx::platform::set_debug_output_sink(capture_debug);
  // The value -1 is dropped as well while LOG_LEVEL_NONE is kept, so a level has to be within a
  // range and not just low enough. The int{} casts give the list a single element type.
  for (int level : {int{LOG_LEVEL_TRACE}, int{LOG_LEVEL_VERB}, 7, -1}) {
    log_write(level, LOG_TYPE_GENERAL, "f", 1, L"dropped %d", level);
  }
  log_write(LOG_LEVEL_NONE, LOG_TYPE_GENERAL, "f", 1, L"kept");
  log_release();
  const auto lines = lines_of(f0_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[GENERAL:NONE]"), std::string::npos);
  std::lock_guard lock(g_debug_lock);
  ASSERT_EQ(g_debug_lines.size(), 1u);
  EXPECT_NE(g_debug_lines[0].find(L"kept\r\n"), std::wstring::npos);
}

TEST_F(LoggerTest, EightThreadsLoseNoLineAndKeepTheirOrder) {
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // The thread's number goes into the text so that the reader can sort the lines back to
        // their threads.
        log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "worker", t, L"t=%d i=%d", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  log_release();

  // next[t] is the line number expected next from thread t. After i=41 it is 42, so a lost line
  // shows as 43 and a repeated one as 41. How the threads' lines interleave is left open; only the
  // order within a thread is checked. The 4000 lines must fit in F0, since F1 is not read.
  std::vector<int> next(kThreads, 0);
  const std::regex pattern(R"(.*\] t=(\d+) i=(\d+))");
  int total = 0;
  for (const auto& line : lines_of(f0_)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(LoggerTest, LongMessageIsWrittenWhole) {
  const std::wstring body(6000, L'z');
  log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "f", 1, L"%s", body.c_str());
  log_release();
  const auto lines = lines_of(f0_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::string(6000, 'z')), std::string::npos);
}

TEST_F(LoggerTest, ReleaseThenLogAgainStartsANewLogger) {
  log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "f", 1, L"one");
  log_release();
  log_release();  // nothing left to release
  log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "f", 1, L"two");
  log_release();
  // Two lines in F0 show that the second logger appended to the file and did not start it afresh.
  EXPECT_EQ(lines_of(f0_).size(), 2u);
}

TEST_F(LoggerTest, RotationBetweenTheTwoFiles) {
  using namespace std::chrono_literals;
  constexpr uint64_t kFull = tvlx::log_file::kMaxFileSize;
  struct Case {
    const char* name;
    uint64_t s0;  // 0: F0 absent
    uint64_t s1;  // 0: F1 absent
    std::chrono::seconds age0, age1;
    bool expect_f1;       // the line goes to F1
    bool expect_emptied;  // that file was restarted with a fresh BOM
  };
  // The size is looked at before the write: at kFull - 2 the line still goes to F0 and may take it
  // past the limit, while at exactly kFull it goes elsewhere. When both files are full, the one
  // written longest ago is restarted, and equal times choose F0. With F0 aged 100 s and F1 10 s,
  // F0 is emptied.
  const Case cases[] = {
      {"F0 has room", 100, 0, 0s, 0s, false, false},
      {"F0 just below the limit", kFull - 2, 0, 0s, 0s, false, false},
      {"F0 exactly full, no F1", kFull, 0, 0s, 0s, true, true},
      {"F0 full, F1 has room", kFull, 500, 0s, 0s, true, false},
      {"both full, F1 written last", kFull, kFull, 100s, 10s, false, true},
      {"both full, F0 written last", kFull, kFull, 10s, 100s, true, true},
      {"both full, equal times", kFull, kFull, 50s, 50s, false, true},
      {"F0 full, F1 larger and full, F0 older", kFull, kFull + 10, 100s, 10s, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(f0_);
    fs::remove(f1_);
    if (c.s0) make_full(f0_, c.s0, c.age0);
    if (c.s1) make_full(f1_, c.s1, c.age1);
    // make_full reads the clock anew for each file, so equal ages still give slightly different
    // times. Copying F0's time makes them truly equal.
    if (c.age0 == c.age1 && c.s0 && c.s1) fs::last_write_time(f1_, fs::last_write_time(f0_));

    log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "f", 1, L"rotated");
    log_release();

    const std::string& target = c.expect_f1 ? f1_ : f0_;
    const std::string& other = c.expect_f1 ? f0_ : f1_;
    const std::u16string text = read_utf16(target);
    EXPECT_NE(text.find(u"rotated\r\n"), std::u16string::npos);
    if (c.expect_emptied) {
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text[0], u'\uFEFF');
      // A restarted file holds the mark and one short line, well below 200 bytes, whereas a file
      // that was only appended to would still be at least kFull long.
      EXPECT_LT(fs::file_size(target), 200u);
    }
    // The other file may not exist, as when F0 has room and there was no F1.
    if (fs::exists(other)) {
      EXPECT_EQ(read_utf16(other).find(u"rotated"), std::u16string::npos);
    }
  }
}

// A library's load-time entry runs before the C++ initialisers of the code
// linked after it; the path it sets and the line it logs must survive them.
TEST_F(LoggerTest, LoadTimeEntryOfAModuleKeepsItsPath) {
  // The module has its own copy of the folder overrides: tell it by environment.
  setenv("TVLX_FOLDER_LOCALAPPDATA", root_.c_str(), 1);
  // The module's constructor sets its path and logs during dlopen, so the variable has to be set
  // before this call and can be removed right after it.
  void* module = dlopen(TVLX_LOAD_TIME_MODULE, RTLD_NOW | RTLD_LOCAL);
  unsetenv("TVLX_FOLDER_LOCALAPPDATA");
  ASSERT_NE(module, nullptr) << dlerror();
  auto path = reinterpret_cast<const char* (*)()>(dlsym(module, "tvlx_load_time_log_path"));
  auto release = reinterpret_cast<void (*)()>(dlsym(module, "tvlx_load_time_log_release"));
  ASSERT_TRUE(path && release);
  const std::string expected =
      (root_ / "Halvorn/Tavolinex/libtvlx_load_time_module.so_tvlx_logger_tests.log").string();
  // path() returns a pointer into a static string of the module, so it is used before dlclose. The
  // module's own release is called before that as well, as log_release here would act on this
  // program's logger.
  EXPECT_EQ(path(), expected);
  release();
  dlclose(module);
  const auto lines = lines_of(tvlx::log_file::rotated_name(expected, 0));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DllMain:"), std::string::npos);
}

TEST(LoggerDefaults, AnsiTextBecomesWide) {
  EXPECT_EQ(ansi_to_wstring("caf\xC3\xA9"), L"caf\u00E9");
  EXPECT_EQ(ansi_to_wstring(nullptr), L"");
}

// Without log_set_path, lines go to LocalAppData under the program's name.
TEST_F(LoggerTest, DefaultPathIsLocalAppDataAndTheProgram) {
  // A separate program is needed because SetUp has already set a path in this process. The folder
  // override does not reach a child process either, so the folder goes in through the environment.
  tvlx::platform::ProcessOptions options;
  options.executable = TVLX_LOG_DEFAULT_PATH_PROGRAM;
  options.extra_env = {"TVLX_FOLDER_LOCALAPPDATA=" + root_.string()};
  const auto result = tvlx::platform::run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto lines = lines_of((root_ / "Halvorn/Tavolinex/tvlx_log_default_path_0.log").string());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no path set"), std::string::npos);
}
