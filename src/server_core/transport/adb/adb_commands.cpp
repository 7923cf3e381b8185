/*
 * Runs adb with argument vectors and turns its exit state or text into answers. One helper
 * resolves the program, takes adb_lock and applies the timeout and output cap. Two wrappers differ
 * in what counts as success: one demands exit code 0, the other only a process that ended in time,
 * and returns its text. Forwarding, listing and clean-up build on these wrappers. Since the helper
 * takes the non-recursive adb_lock itself, no caller may already hold it.
 */
#include "server_core/transport/adb/adb_commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "common/adb/adb_output.h"
#include "common/log/logger.h"
#include "platform/files/module_path.h"
#include "platform/process/adb_program.h"
#include "platform/process/process.h"
#include "platform/process/program_processes.h"
#include "server_core/connection/connection_manager.h"

namespace {

// Limits one process run, not the wait for adb_lock, so a caller queued behind another command can
// be held up longer than this.
constexpr std::chrono::seconds kCommandTimeout{10};
constexpr std::chrono::seconds kKillTimeout{5};

// The manager's lock; before start-up or after clean-up a lock of this file,
// so commands run one at a time whenever they run.
boost::mutex& lock_of(const ConnectionManagerPtr& m, boost::mutex __CONNECTION_MANAGER::*member) {
  // Initialised once, on first use. Without a manager both adb_lock and port_lock map to this one
  // mutex, so no function may then hold one while taking the other.
  static boost::mutex without_manager;
  return m ? (*m).*member : without_manager;
}

// For log lines only: {"forward", "--list"} becomes "forward --list". Nothing is quoted, so the
// text is not meant to be run.
std::string command_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Runs the resolved adb under adb_lock; the result says whether it started.
tvlx::platform::ProcessResult run_adb(const std::vector<std::string>& arguments, const char* caller) {
  // Declared before the guard below, so it is destroyed after it: the manager that owns the mutex
  // outlives the unlock.
  const auto m = tvlx_server_core_connection_manager();
  tvlx::platform::ProcessOptions options;
  options.executable = tvlx_server_core_adb_get_adb_path();
  options.args = arguments;
  options.timeout = kCommandTimeout;
  options.working_dir = tvlx::platform::program_folder();
  options.max_output = TVLX_ADB_MAX_OUTPUT;
  if (options.executable.empty()) {
    TVLX_LOG_AS(caller, LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"adb program not found, Command :: %hs",
                command_text(arguments).c_str());
    return {};
  }
  boost::lock_guard<boost::mutex> guard(lock_of(m, &__CONNECTION_MANAGER::adb_lock));
  auto result = tvlx::platform::run_process(options);
  if (!result.started)
    TVLX_LOG_AS(caller, LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"CreateProcess error, lastError: 0x%08x", result.spawn_error);
  return result;
}

// Runs before any argument is built, so the -1 of a failed port search is refused here and never
// reaches adb. The log gives the serial's length, not its text.
bool forward_arguments_valid(const std::string& serial, int local_port, int device_port) {
  if (tvlx_adb_serial_valid(serial) && tvlx_adb_port_valid(local_port) && tvlx_adb_port_valid(device_port))
    return true;
  TVLX_LOG_AS("tvlx_server_core_adb_forward", LOG_LEVEL_ERROR, LOG_TYPE_ADB,
              L"refused forward arguments, serial length: %d, local_port: %d, device_port: %d",
              static_cast<int>(serial.size()), local_port, device_port);
  return false;
}

}  // namespace

std::string tvlx_server_core_adb_get_adb_path() { return tvlx::platform::adb_program().path; }

bool tvlx_server_core_execute(const std::vector<std::string>& arguments) {
  const auto result = run_adb(arguments, "tvlx_server_core_execute");
  if (!result.started) return false;
  if (result.timed_out) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"wfso error, dwRet: %d, lastError: 0x%08x", 258, 0);
    return false;
  }
  if (result.exit_code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"ADB Command Processing Error, dwExitCode: %ld, Command :: %hs",
             static_cast<long>(result.exit_code), command_text(arguments).c_str());
    return false;
  }
  return true;
}

// The exit code does not count here: true means that adb ran and ended in time, and the caller
// reads the outcome from the text. `output` is left untouched on false.
bool tvlx_server_core_adb_excute_command(const std::vector<std::string>& arguments, std::string& output) {
  const auto result = run_adb(arguments, "tvlx_server_core_adb_excute_command");
  if (!result.started) return false;
  if (result.timed_out) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"CreateProcess error(still wait), lastError: 0x%08x", 0);
    return false;
  }
  // One stream, as from a pipe both were written to; the device lines are
  // on standard output, adb's notices on standard error.
  output = result.out;
  // Without this newline, a last line of standard output that lacks one would merge with the first
  // line of standard error, and the line parsers would see a single line.
  if (!output.empty() && output.back() != '\n') output += '\n';
  output += result.err;
  return true;
}

bool tvlx_server_core_adb_forward(const std::string& serial, int local_port, int device_port) {
  if (!forward_arguments_valid(serial, local_port, device_port)) return false;
  // Ports 5000 and 6000 give "forward tcp:5000 tcp:6000": connections to port 5000 on this PC then
  // reach port 6000 on the device that -s selects.
  return tvlx_server_core_execute(
      {"-s", serial, "forward", "tcp:" + std::to_string(local_port), "tcp:" + std::to_string(device_port)});
}

bool tvlx_server_core_adb_remove_forward(const std::string& serial, int local_port) {
  // Removal needs no device port, so the constant 1 merely passes that check, leaving the serial
  // and the local port to decide.
  if (!forward_arguments_valid(serial, local_port, 1)) return false;
  return tvlx_server_core_execute({"-s", serial, "forward", "--remove", "tcp:" + std::to_string(local_port)});
}

// Binding to port 0 lets the system choose an unused port, which is then read back from the
// acceptor. The acceptor closes on return, leaving the number for adb to listen on.
int tvlx_server_core_adb_find_free_port() {
  const auto m = tvlx_server_core_connection_manager();
  boost::lock_guard<boost::mutex> guard(lock_of(m, &__CONNECTION_MANAGER::port_lock));
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v4(), ec);
  if (!ec) acceptor.bind({boost::asio::ip::address_v4::loopback(), 0}, ec);
  // An error from open or bind must skip local_endpoint, which writes to ec again. The test below
  // thus sees the first failure of the three steps.
  const auto local = ec ? boost::asio::ip::tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"free port search failed, ec: %d (%hs)", ec.value(), ec.message().c_str());
    return -1;
  }
  return local.port();
}

// True with an empty list means adb answered and no usable device is attached; false means there
// was no answer. Callers rely on the difference, since contexts may be removed only after a real
// answer. `devices` is replaced only on success.
bool tvlx_server_core_adb_enum_devices(std::vector<std::string>& devices) {
  std::string output;
  if (!tvlx_server_core_adb_excute_command({"devices"}, output)) return false;
  TvlxAdbDevices parsed = tvlx_adb_parse_devices(output);
  for (const auto& line : parsed.lines) {
    // The verdicts only choose what to log; the parser has already gathered the accepted serials,
    // which are handed over after the loop.
    switch (line.verdict) {
      case TvlxAdbLine::empty:
        TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_ADB, L"ignore empty line");
        break;
      case TvlxAdbLine::ignored:
        TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_ADB, L"line: %hs, ignored", line.text.c_str());
        break;
      case TvlxAdbLine::not_a_device:
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"line: %hs, device state invalid or is an emulator", line.text.c_str());
        break;
      case TvlxAdbLine::bad_serial:
        // The serial itself is not logged: it may hold anything.
        TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_ADB, L"line of %d bytes, serial refused", static_cast<int>(line.text.size()));
        break;
      case TvlxAdbLine::device:
        break;
    }
  }
  devices = std::move(parsed.serials);
  return true;
}

void tvlx_server_core_adb_print_enum_devices() {
  std::string output;
  if (!tvlx_server_core_adb_excute_command({"devices"}, output)) return;
  // The copy into std::string gives %hs the null-terminated text it needs.
  for (const auto line : tvlx_adb_split_lines(output))
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"line: %hs", std::string(line).c_str());
}

void tvlx_server_core_adb_cleanup_forward_list(const std::string& serial, int device_port) {
  std::string output;
  if (!tvlx_server_core_adb_excute_command({"forward", "--list"}, output)) return;
  // Only forwards that match both serial and device port are taken, so those of other tablets and
  // ports stay. Each removal is an adb command of its own, and one that fails does not stop the
  // rest.
  for (const int local_port : tvlx_adb_parse_forward_list(output, serial, device_port)) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"remove stale forward, serial_number: %hs, local_port: %d, device_port: %d",
             serial.c_str(), local_port, device_port);
    tvlx_server_core_adb_remove_forward(serial, local_port);
  }
}

void tvlx_server_core_adb_kill_adb_process() {
  const std::string path = tvlx_server_core_adb_get_adb_path();
  if (path.empty()) return;
  const auto m = tvlx_server_core_connection_manager();
  // Holding adb_lock keeps the kill from hitting a command that another thread is running through
  // the helper.
  boost::lock_guard<boost::mutex> guard(lock_of(m, &__CONNECTION_MANAGER::adb_lock));
  const auto killed = tvlx::platform::kill_program_processes(path, kKillTimeout);
  // Survivors are reported first; the count of killed processes is logged only when none remain,
  // and nothing is logged when none were found.
  if (killed.remaining != 0)
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"execution kill adb error returned %x", static_cast<unsigned>(killed.remaining));
  else if (killed.found != 0)
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"killed adb processes: %d, path: %hs", static_cast<int>(killed.found),
             path.c_str());
}

void tvlx_server_core_adb_kill_server() {
  const auto program = tvlx::platform::adb_program();
  if (!program.own) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"adb of another installation left running: %hs", program.path.c_str());
    return;
  }
  // The result is not needed, because the wait and kill below follow whether or not the server
  // accepted the command.
  tvlx_server_core_execute({"kill-server"});
  // The server ends a moment after it answers: wait for it, bounded.
  const auto m = tvlx_server_core_connection_manager();
  // Taken only now: the command above locks and releases the same mutex, so holding it earlier
  // would deadlock.
  boost::lock_guard<boost::mutex> guard(lock_of(m, &__CONNECTION_MANAGER::adb_lock));
  const auto left = tvlx::platform::kill_program_processes(program.path, kKillTimeout);
  if (left.remaining != 0)
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"execution kill adb error returned %x", static_cast<unsigned>(left.remaining));
}
