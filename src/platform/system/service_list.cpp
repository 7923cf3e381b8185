/*
 * Reads the service list file on each call and splits it in place through string views, copying
 * out the fields of a line once its tabs and lengths pass. A file that cannot be read gives an
 * empty list.
 */
#include "platform/system/service_list.h"

#include <charconv>

#include "platform/files/file_io.h"
#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxFileBytes = 1u << 20;
constexpr size_t kMaxField = 256;

}  // namespace

std::vector<ServiceStatus> service_list() {
  std::vector<ServiceStatus> services;
  const auto text = read_file(host_root() + "/services.txt", kMaxFileBytes);
  if (!text) return services;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // The last line may lack its newline; remove_prefix must not go past the end.
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    // The display name may be empty, the service name may not.
    if (tab2 == std::string_view::npos || tab1 == 0 || tab1 > kMaxField || tab2 - tab1 - 1 > kMaxField) continue;
    ServiceStatus s{std::string(line.substr(0, tab1)), std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)), 0};
    const std::string_view state = line.substr(tab2 + 1);
    const auto [ptr, ec] = std::from_chars(state.data(), state.data() + state.size(), s.current_state);
    // The number must fill the rest of the line: "4" passes, while "4 ", "4x" and an empty field
    // skip the line.
    if (ec != std::errc() || ptr != state.data() + state.size()) continue;
    services.push_back(std::move(s));
  }
  return services;
}

}  // namespace tvlx::platform
