// The whole update road in the main window: the update document, the
// signature and the installer come from a loopback HTTP server of the
// test's own (Python's http.server over a folder), the window's update
// check downloads and verifies, the dialog's Update button starts the
// downloaded file itself, and the installer's own marker confirms it ran,
// with an environment that holds none of the program's secrets.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QWebEngineView>
#include <gtest/gtest.h>

#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "agent/ui/update_dlg.h"
#include "page_harness.h"
#include "platform/files/file_io.h"
#include "platform/process/process.h"
#include "tests/support/test_env.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that the
// server inherits the test's environment.
extern char** environ;

namespace tvlx::test {
namespace {

using namespace tvlx::agent;
namespace fs = std::filesystem;

// The folder below the logs folder in which the test expects the downloaded installer.
constexpr char kDownloadFolder[] = "{5BE40A96-6619-4DD7-8FD3-3A013CE57973}";

// A file server on 127.0.0.1 with a port of its own choosing, which it
// writes to a file once it listens.
class LoopbackFileServer {
 public:
  LoopbackFileServer(const std::string& folder, const std::string& port_file) {
    // Port 0 lets the system choose a free port. The number is written to a .tmp file and then
    // renamed, so a reader finds either no file or the whole number, never part of it.
    const std::string script =
        "import functools, http.server, os, sys\n"
        "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
        "    def log_message(self, *args): pass\n"
        "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=sys.argv[1]))\n"
        "open(sys.argv[2] + '.tmp', 'w').write(str(s.server_address[1]))\n"
        "os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
        "s.serve_forever()\n";
    // With -c, Python puts "-c" itself in sys.argv[0], so the folder is argv[1] and the port file
    // argv[2] in the script.
    std::vector<std::string> args = {"/usr/bin/python3", "-c", script, folder, port_file};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must therefore stay unchanged until the
    // spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number itself instead of setting errno. On failure the pid is
    // reset so that running() and stop() see no child.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Covers a test that returns early from a failed ASSERT. After an explicit stop() it does
  // nothing.
  ~LoopbackFileServer() { stop(); }
  bool running() const { return pid_ > 0; }
  // Stopped by SIGTERM; true when that is how it ended.
  bool stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid also reaps the child, so no zombie remains. A server that had already exited by
    // itself makes this false.
    const bool ok = ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    // Cleared so that a second call cannot signal a process that has since been given the same
    // pid.
    pid_ = -1;
    return ok;
  }

 private:
  pid_t pid_ = -1;
};

// A failed ASSERT leaves only this helper, not the test that called it, which is why the caller
// looks at HasFatalFailure() afterwards.
void run_openssl(const std::string& folder, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.executable = "/usr/bin/openssl";
  o.args = std::move(args);
  o.working_dir = folder;
  platform::ProcessResult r = platform::run_process(o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(UpdateRoad, DocumentSignatureDownloadAndTheDialogsUpdateStartTheInstaller) {
  TestFolders folders(current_test_name());
  const std::string served = folders.root() + "/served";
  const std::string keys = folders.root() + "/keys";
  fs::create_directories(served + "/bin");
  fs::create_directories(keys);
  const std::string host = folders.root() + "/host";
  fs::create_directories(host);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(host + "/system.ini") << "[system]\nversion=10.0.22631\n";

  // The installer writes its marker (its own environment) when it runs.
  const std::string marker = folders.root() + "/installer-ran";
  // The environment goes to a .tmp file that is then moved, so a marker that exists is complete.
  // The file must be final before it is signed below, as any later change would break the
  // signature.
  std::ofstream(served + "/bin/Tavolinex_setup.sh")
      << "#!/bin/sh\nenv > '" << marker << ".tmp' && mv '" << marker << ".tmp' '" << marker << "'\n";
  // A fresh key pair for each run; only the public half is given to the program, through
  // TVLX_UPDATE_PUBLIC_KEY_FILE.
  run_openssl(keys, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"});
  run_openssl(keys, {"pkey", "-in", "key.pem", "-pubout", "-out", "pub.pem"});
  // The signature lies beside the installer under the same name with ".sig" added, so the same
  // server offers both.
  run_openssl(served, {"dgst", "-sha256", "-sign", keys + "/key.pem", "-out", "bin/Tavolinex_setup.sh.sig",
                       "bin/Tavolinex_setup.sh"});
  if (HasFatalFailure()) return;

  const std::string port_file = folders.root() + "/port";
  LoopbackFileServer server(served, port_file);
  ASSERT_TRUE(server.running());
  std::string port;
  ASSERT_TRUE(wait_until([&] {
    port = platform::read_file(port_file, 64).value_or("");
    return !port.empty();
  }));
  const std::string base = "http://127.0.0.1:" + port;
  // Written only now because the location needs the port, which is unknown until the server
  // listens. The server reads the folder at each request, so a file added later is still found.
  std::ofstream(served + "/info.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tavolinex>\n"
         "<Tavolinex_Update_Info Update_Info_Version=\"1.0.2\"><Info OS=\"windows\">"
         "<OS_Version from=\"10.0\" to=\"\"><Package><Version>99.0.0.0</Version><location>"
      << base << "/bin/Tavolinex_setup.sh</location></Package></OS_Version></Info></Tavolinex_Update_Info>\n"
      << "</Tavolinex>\n";

  // All of these must be set before the window exists, since its update check runs at start.
  setenv("TVLX_HOST_ROOT", host.c_str(), 1);
  setenv("TVLX_UPDATE_INFO_URL", (base + "/info.xml").c_str(), 1);
  setenv("TVLX_UPDATE_PUBLIC_KEY_FILE", (keys + "/pub.pem").c_str(), 1);
  setenv("TVLX_UPDATE_ALLOW_LOOPBACK_HTTP", "1", 1);
  const char* const secrets[] = {"TVLX_MAIL_PASSWORD", "TVLX_REPORT_APP_SECRET", "TVLX_AGENT_REPORT_APP_SECRET"};
  // The secrets are really set here, so their absence from the marker shows that they were removed
  // and not merely missing.
  for (const char* name : secrets) setenv(name, "do-not-pass-on", 1);
  SelectLanguage(LANGUAGE_ENGLISH);
  {
    // The inner scope destroys the window before the variables are unset and the server is
    // stopped.
    CTVLX_UIDlg window(false);
    ASSERT_TRUE(window.OnInitDialog());
    // The check runs at start; a newer package verified opens the dialog.
    ASSERT_TRUE(wait_until([&] { return window.OpenUpdateDialog() && window.OpenUpdateDialog()->Dom().ready(); }));
    const std::string installer = folders.logs() + "/" + kDownloadFolder + "/Tavolinex_setup.sh";
    struct stat info {};
    ASSERT_EQ(::stat(installer.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: 0700 is read, write and execute
    // for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the verified installer is a program of this user only";

    // The script's result arrives later through the callback, which writes to this local, so the
    // wait below must come before the scope ends.
    bool clicked = false;
    window.OpenUpdateDialog()->View()->page()->runJavaScript(
        "document.getElementById('ButtonOK').click(); true", [&](const QVariant&) { clicked = true; });
    ASSERT_TRUE(wait_until([&] { return clicked; }));
    // The installer is a process of its own, so the test can only learn that it ran by the marker
    // appearing.
    ASSERT_TRUE(wait_until([&] { return fs::exists(marker); })) << "the installer never ran";
    const std::string environment = platform::read_file(marker, 1 << 20).value_or("");
    // Also guards the next check: an empty marker would contain no secrets either and would pass
    // it.
    EXPECT_NE(environment.find("TVLX_UPDATE_INFO_URL="), std::string::npos) << "the rest is passed on";
    for (const char* name : secrets) EXPECT_EQ(environment.find(name), std::string::npos) << name;
    window.DestroyWindow();
  }
  for (const char* name : secrets) unsetenv(name);
  for (const char* name : {"TVLX_HOST_ROOT", "TVLX_UPDATE_INFO_URL", "TVLX_UPDATE_PUBLIC_KEY_FILE",
                           "TVLX_UPDATE_ALLOW_LOOPBACK_HTTP"}) {
    unsetenv(name);
  }
  // True only if the server was still alive here and ended by this SIGTERM, so it did not die
  // during the test.
  EXPECT_TRUE(server.stop());
}

}  // namespace
}  // namespace tvlx::test
