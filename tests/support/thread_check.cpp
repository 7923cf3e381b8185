#include "tests/support/thread_check.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/log/logger.h"

namespace tvlx::test {
namespace {

std::set<long>& threads_at_start() {
  static std::set<long> tids;
  return tids;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::set<long> running_threads() {
  std::set<long> tids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') tids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(dir);
  }
  return tids;
}

// The state letter of /proc/PID/task/TID/stat (after the name's closing parenthesis).
char state_of(long tid) {
  const std::string stat = first_line("/proc/self/task/" + std::to_string(tid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

void note_threads_at_start() {
  // ThreadSanitizer starts its own background thread at the first thread
  // creation: one made and joined here puts it among the threads before.
  std::thread([] {}).join();
  threads_at_start() = running_threads();
}

std::string threads_left_running() {
  const long self = syscall(SYS_gettid);
  // A thread nobody named carries the program's name.
  const std::string program = first_line("/proc/self/task/" + std::to_string(self) + "/comm");
  std::ostringstream out;
  for (long tid : running_threads()) {
    if (tid == self || threads_at_start().count(tid)) continue;
    const std::string name = first_line("/proc/self/task/" + std::to_string(tid) + "/comm");
    if (name.empty() || name != program) continue;  // gone meanwhile, or a library's named thread
    out << tid << ' ' << state_of(tid) << ' ' << name << '\n';
  }
  return out.str();
}

int check_no_threads_left(int code) {
  // The program's own logger ends as the product's programs end theirs.
  log_release();
  const std::string left = threads_left_running();
  if (left.empty()) return code;
  std::fprintf(stderr,
               "[  THREADS ] threads still running at the end of the program (tid state name); "
               "every thread a test, fixture or library started must be joined:\n%s",
               left.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace tvlx::test
