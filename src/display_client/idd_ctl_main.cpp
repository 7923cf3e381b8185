// tvlx_idd_ctl: the display client library from a shell.
//   tvlx_idd_ctl available | connect | disconnect | state | list
//   tvlx_idd_ctl set WxH@HZ[*] ...   (a * marks the preferred mode)
#include <cstdio>
#include <cstring>
#include <string>

#include "display_client/vdispiddlib.h"

namespace {

// Returns exit code 2, which keeps a wrong command line apart from a failed call (1).
int usage() {
  std::fprintf(stderr, "usage: tvlx_idd_ctl available | connect | disconnect | state | list | set WxH@HZ[*] ...\n");
  return 2;
}

int print_list() {
  TVLX_IDD_RESOLUTION_LIST list{};
  const int result = idd_get_resolution_list(1, &list);
  if (result != 0) return 1;
  for (uint32_t i = 0; i < list.count && i < TVLX_IDD_MAX_RESOLUTIONS; ++i) {
    const auto& e = list.entries[i];
    std::printf("%ux%u@%u%s\n", e.width, e.height, e.refresh, e.preferred ? " (preferred)" : "");
  }
  return 0;
}

// Parses all modes before the library is called, so one bad argument means nothing is sent. No
// modes at all sends an empty list.
int set_list(int count, char** modes) {
  TVLX_IDD_RESOLUTION_LIST list{};
  if (count > static_cast<int>(TVLX_IDD_MAX_RESOLUTIONS)) return usage();
  for (int i = 0; i < count; ++i) {
    unsigned w = 0, h = 0, r = 0;
    char star = 0;
    // "1920x1080@60" fills three fields and "1920x1080@60*" four; a fourth character other than
    // '*' is refused.
    const int n = std::sscanf(modes[i], "%ux%u@%u%c", &w, &h, &r, &star);
    if (n < 3 || (n == 4 && star != '*')) return usage();
    // The order follows TVLX_IDD_RESOLUTION, where the preferred flag comes before the refresh
    // rate.
    list.entries[list.count++] = {w, h, n == 4 ? 1u : 0u, r};
  }
  const int result = idd_set_resolution_list(1, &list);
  std::printf("%d\n", result);
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // Handled before the argument count check, as it is the one command that takes further
  // arguments.
  if (command == "set") return set_list(argc - 2, argv + 2);
  if (argc != 2) return usage();
  if (command == "list") return print_list();
  int result = 0;
  if (command == "available") {
    // Exits with 0 whatever the answers are; a script has to read the printed numbers.
    std::printf("driver %d, device %d\n", idd_driver_available(), idd_device_available(1));
    return 0;
  } else if (command == "connect") {
    result = idd_connect(1);
  } else if (command == "disconnect") {
    result = idd_disconnect(1);
  } else if (command == "state") {
    char state = 0;
    result = idd_get_connect_state(1, &state);
    if (result == 0) std::printf("plugged in: %d\n", state);
    return result == 0 ? 0 : 1;
  } else {
    return usage();
  }
  std::printf("%d\n", result);
  // A result of 1, already in the wanted state, counts as success too.
  return result >= 0 ? 0 : 1;
}
