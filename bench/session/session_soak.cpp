// Soak: simulated iPads connect through the usbmux daemon, exchange
// keep-alives and are unplugged, in a loop, for a given time. Prints per
// round the process's resident memory, threads and open descriptors once
// every tablet is gone; fails when a round does not complete or when
// threads or descriptors are left behind.
//   tvlx_session_soak [--seconds N] [--tablets N] [--alive-ms N]
// Under AddressSanitizer resident memory first grows by the allocator's
// quarantine (256 MiB unless ASAN_OPTIONS=quarantine_size_mb=N); under
// ThreadSanitizer long runs want TSAN_OPTIONS=flush_memory_ms=10000, or its
// shadow memory of finished threads outgrows the machine.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/session/session_rig.h"

namespace {

long count_entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  long n = 0;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 180;
  int tablets = 8;
  int alive_ms = 3000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--tablets") == 0) tablets = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--alive-ms") == 0) alive_ms = std::atoi(argv[i + 1]);
  }
  SessionRig rig(tablets);
  if (!rig.start()) {
    std::fprintf(stderr, "soak: the rig did not start\n");
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long first_threads = -1, first_fds = -1, first_rss = 0, last_threads = 0, last_fds = 0, last_rss = 0;
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    rig.attach_all();
    if (!wait_until([&] { return rig.all_connected(); }, 20000)) {
      std::fprintf(stderr, "soak: round %d: not every tablet connected\n", rounds + 1);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(alive_ms));
    if (!rig.all_connected()) {
      std::fprintf(stderr, "soak: round %d: a tablet lost its connection while alive\n", rounds + 1);
      return 1;
    }
    rig.detach_all();
    if (!wait_until([&] { return rig.all_closed() && rig.client_count() == 0; }, 20000)) {
      std::fprintf(stderr, "soak: round %d: a tablet stayed connected after unplugging\n", rounds + 1);
      return 1;
    }
    // Threads of the routes end within their timed joins.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // What the simulators and the agent's stand-in keep is theirs, not the core's.
    for (int i = 0; i < tablets; ++i) rig.tablet(i).clear_messages();
    tvlx::test::clear_agent_messages();
    ++rounds;
    // A thread or socket that has finished its work may still be on its way out.
    if (first_threads >= 0) {
      wait_until([&] {
        return count_entries("/proc/self/task") <= first_threads && count_entries("/proc/self/fd") <= first_fds;
      }, 20000);
    }
    last_threads = count_entries("/proc/self/task");
    last_fds = count_entries("/proc/self/fd");
    last_rss = resident_kib();
    if (first_threads < 0) {
      first_threads = last_threads;
      first_fds = last_fds;
      first_rss = last_rss;
    }
    std::printf("round %d: threads %ld, descriptors %ld, resident %ld KiB\n", rounds, last_threads, last_fds, last_rss);
    std::fflush(stdout);
  }
  std::printf("soak: %d rounds of %d tablets; threads %ld -> %ld, descriptors %ld -> %ld, resident %ld -> %ld KiB\n",
              rounds, tablets, first_threads, last_threads, first_fds, last_fds, first_rss, last_rss);
  if (rounds == 0 || last_threads > first_threads || last_fds > first_fds) {
    std::fprintf(stderr, "soak: threads or descriptors were left behind\n");
    return 1;
  }
  return 0;
}
