// The capture half: the dump server, the crash handler and their callbacks.
#include "common/crash/crash_handler.h"

#include <atomic>

#include "common/crash/launch_times.h"
#include "common/crash/report_settings.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/crash/crash_signals.h"
#include "platform/crash/minidump_writer.h"
#include "platform/devices/host_paths.h"
#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"
#include "platform/process/process_info.h"
#include "platform/system/guid.h"

using tvlx::text::wide;

// Null until InitBreakpadServer has started a server; from then on it points at
// the_server_storage, and UnloadGuard uses it to decide whether there is a server to stop.
tvlx::platform::CrashServerProcess* TVLX_PIG::crash_server = nullptr;

namespace {

// Server and client both derive their socket path from this one name, which is how they meet;
// changing it on one side only would part them.
const std::u16string kPipeName = u"\\\\.\\pipe\\BreakpadCrashServices\\TAVOLINEX_PIG";
constexpr char kServerProgram[] = "Tavolinex_crash_server";
constexpr auto kConnectWait = std::chrono::seconds(2);
constexpr auto kServerDumpWait = std::chrono::seconds(60);
constexpr auto kServerStopWait = std::chrono::seconds(5);

// The caller picks the base: ProgramData for dumps the server writes, LocalAppData for dumps a
// crashing process writes itself.
std::optional<std::string> dump_folder(tvlx::platform::KnownFolder folder) {
  const auto base = tvlx::platform::known_folder_path(folder);
  if (!base) return std::nullopt;
  return *base + "/Halvorn/TAVOLINEX";
}

std::string new_dump_id() {
  std::string id = tvlx::text::ascii_lower(tvlx::platform::guid_to_string(tvlx::platform::guid_create()));
  return id.substr(1, id.size() - 2);  // without the braces
}

// The crash handler of this module copy; lives until the module goes.
struct Handler {
  std::string folder;
  tvlx::platform::CrashPipeConnection server;
};

// Runs in the crashed process. It first asks the server for the dump; if there is no connection,
// or the request fails within its wait, it writes the dump itself. The null folder and id passed
// on the first path tell onClientCallback that the server has the dump, so this process sends no
// report of its own.
void on_crash(const tvlx::platform::CrashContext& context, void* argument) {
  auto* handler = static_cast<Handler*>(argument);
  if (handler->server.connected() && handler->server.request_dump(context, kServerDumpWait)) {
    google_breakpad::onClientCallback(nullptr, nullptr, nullptr, true);
    return;
  }
  // No server answered: the dump is written here, by this thread.
  tvlx::platform::create_private_folder(handler->folder);
  // The id names the file and is also handed to the callback, which rebuilds the same path from
  // folder and id; the two must stay in step.
  const std::string id = new_dump_id();
  const bool written = tvlx::platform::write_minidump(handler->folder + "/" + id + ".dmp", context);
  google_breakpad::onClientCallback(handler->folder.c_str(), id.c_str(), nullptr, written);
}

// Static storage, so the pointer given to CrashSignals stays valid after InitBreakpadClient
// returns and a crash needs no allocation to reach its handler.
Handler the_handler_storage;
Handler* the_handler = nullptr;
tvlx::platform::CrashServerProcess the_server_storage;

// A module that is unloaded stops its handlers and lets its server end.
struct UnloadGuard {
  // The guard is declared after the storage objects, so it is destroyed before them: the handlers
  // are stopped and joined while the Handler they use still exists. Moving it above them would
  // reverse that.
  ~UnloadGuard() {
    tvlx::platform::CrashSignals::stop();
    tvlx::platform::CrashSignals::join();
    if (TVLX_PIG::crash_server != nullptr) {
      tvlx::platform::stop_crash_server(*TVLX_PIG::crash_server, kServerStopWait);
    }
  }
} unload_guard;

}  // namespace

bool TVLX_PIG::InitBreakpadServer() {
  static const char* const function = "InitBreakpadServer";
  // A failed start leaves the pointer null, so a later call tries again.
  if (crash_server != nullptr) return true;  // one server per module copy
  const std::string socket_path = tvlx::platform::crash_pipe_path(kPipeName);
  const auto folder = dump_folder(tvlx::platform::KnownFolder::ProgramData);
  if (socket_path.empty() || !folder) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"CrashGenerationServer Init Failed");
    return false;
  }
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"CrashGenerationServer Init Success");
  // The server program is looked for beside this module, which need not be the folder of the
  // running executable.
  const std::string program =
      tvlx::platform::folder_of(tvlx::platform::module_path(tvlx::platform::this_module())) + "/" +
      kServerProgram;
  // The server sends the crash reports: their secret goes on its standard input.
  const std::string secret = tvlx::crash::report_settings(tvlx::crash::ReportSender::Crash).app_secret;
  auto started = tvlx::platform::start_crash_server(program, {*folder}, socket_path, secret);
  if (!started) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"CrashGenerationServer Start Failed");
    return false;
  }
  // Copied into static storage because crash_server must stay valid after the local result is
  // gone.
  the_server_storage = *started;
  crash_server = &the_server_storage;
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"CrashGenerationServer Start Success");
  return true;
}

bool TVLX_PIG::InitBreakpadClient(bool use_crash_server) {
  static const char* const function = "InitBreakpadClient";
  const std::u16string pipe_name = use_crash_server ? kPipeName : u".";
  const auto folder = dump_folder(tvlx::platform::KnownFolder::LocalAppData);
  if (!folder) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Get userprofile value failed.");
    return false;
  }
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"path : %s", wide(*folder).c_str());
  // The values are empty but the list must not be: the server side refuses to report a crash for a
  // client that has no entries.
  const tvlx::platform::CrashPipeEntries custom = {{u"prod", u""}, {u"ver", u""}};
  // Noted in this process's own table, for the case where it reports its own crash; the server
  // process notes its clients when they connect.
  tvlx::crash::record_launch_time(tvlx::platform::current_process_id(), tvlx::crash::utc_timestamp());

  // Folder and connection are set up before CrashSignals::start, since a crash can arrive as soon
  // as the handler is installed.
  the_handler = &the_handler_storage;
  the_handler->folder = *folder;
  const std::string socket_path = tvlx::platform::crash_pipe_path(pipe_name);
  // The result is not needed here: on_crash asks connected() at the time of the crash, and a
  // client without a server still installs its handler and writes its dumps locally.
  if (!socket_path.empty()) the_handler->server.connect(socket_path, custom, kConnectWait);
  if (!tvlx::platform::CrashSignals::start(on_crash, the_handler)) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"ExceptionHandler Init Failed");
    return false;
  }
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"ExceptionHandler Init Success");
  return true;
}

// Returns 1 when the dump folder cannot be found or created, otherwise what serve_crash_pipe
// returns. The callbacks capture this function's locals by reference, so they must not be called
// once it has returned.
int TVLX_PIG::RunCrashServer(int listen_fd, int lifeline_fd) {
  const auto folder = dump_folder(tvlx::platform::KnownFolder::ProgramData);
  if (!folder || !tvlx::platform::create_private_folder(*folder)) return 1;
  std::atomic<uint32_t> crash_ids{0};
  const auto info = [](const tvlx::platform::CrashPipeClient& client) {
    google_breakpad::ClientInfo c;
    c.pid = client.pid;
    c.custom_info = client.entries;
    c.image_path = client.image_path;
    return c;
  };
  tvlx::platform::CrashPipeCallbacks callbacks;
  callbacks.connected = [&info](const auto& client) {
    const auto c = info(client);
    google_breakpad::onClientConnectedCallback(nullptr, &c);
  };
  // The server chooses the dump's path, with a fresh id for each request, so clients have no say
  // in where it is written.
  callbacks.next_dump_path = [&folder] { return *folder + "/" + new_dump_id() + ".dmp"; };
  callbacks.dumped = [&info, &crash_ids](const auto& client, const auto& context, const std::string& path) {
    auto c = info(client);
    c.crash_thread_id = context.tid;
    // Incremented before it is read, so the first crash gets id 1; the counter starts again with
    // each server run.
    c.crash_id = ++crash_ids;
    google_breakpad::onClientDumpRequestCallback(nullptr, &c, &path);
  };
  callbacks.exited = [&info](const auto& client) {
    const auto c = info(client);
    google_breakpad::onClientExitedCallback(nullptr, &c);
  };
  return tvlx::platform::serve_crash_pipe(listen_fd, lifeline_fd, callbacks);
}

namespace google_breakpad {

void onClientConnectedCallback(void*, const ClientInfo* client) {
  static const char* const function = "onClientConnectedCallback";
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Client connected:\t\t\t%d", client->pid);
  // The time kept is that of the connection, not the moment the client's process began.
  tvlx::crash::record_launch_time(client->pid, tvlx::crash::utc_timestamp());
}

void onClientDumpRequestCallback(void*, const ClientInfo* client, const std::string* dump_path) {
  static const char* const function = "onClientDumpRequestCallback";
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Client requested dump pid:\t\t%d", client->pid);
  if (client->crash_thread_id) {
    TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"Client requested dump thread_id:\t%d",
                *client->crash_thread_id);
  }
  TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"Client requested dump crash id:\t%x",
              client->crash_id);
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Client requested dump file_path:\t%s",
              wide(*dump_path).c_str());
  TVLX_PIG::sendCrashReportToAppcenter(*client, *dump_path);
}

void onClientExitedCallback(void*, const ClientInfo* client) {
  static const char* const function = "onClientExitedCallback";
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Client exited:\t\t\t%d", client->pid);
  // Process ids are reused, and the table keeps the first time noted for an id, so a stale entry
  // would give a later process the wrong launch time.
  tvlx::crash::forget_launch_time(client->pid);
}

bool onClientCallback(const char* dump_folder, const char* dump_id, void*, bool succeeded) {
  static const char* const function = "onClientCallback";
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"onClientCallback <<");
  // A folder means that this process handled the dump itself and must report it; null means that
  // the server did. Either way the caller's success flag is returned unchanged.
  if (dump_folder != nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"connect server failed");
    TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"dump_path : %s", wide(dump_folder).c_str());
    const std::string id = dump_id != nullptr ? dump_id : "";
    TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"id : %s\n", wide(id).c_str());
    TVLX_PIG::sendCrashReportToAppcenter(dump_folder, id);
  }
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"onClientCallback >>");
  return succeeded;
}

}  // namespace google_breakpad
