/*
 * Searches an event path in the order given and returns the first id that qualifies, or an empty
 * string when the path runs out.
 */
#include "agent/bridge/page_events.h"

namespace tvlx::agent {

std::string event_element_id(const DomHost& dom, const std::vector<DomHandle>& path) {
  for (DomHandle h : path) {
    std::optional<std::string> id = dom.attr(h, "id");
    // An empty id counts as none, so the search goes on.
    if (id && !id->empty()) return *id;
  }
  return {};
}

std::string bound_element_id(const DomHost& dom, const std::vector<DomHandle>& path,
                             std::span<const std::string_view> bound) {
  for (DomHandle h : path) {
    std::optional<std::string> id = dom.attr(h, "id");
    if (!id) continue;
    for (std::string_view b : bound) {
      if (*id == b) return *id;
    }
  }
  return {};
}

}  // namespace tvlx::agent
