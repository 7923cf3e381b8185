#include "agent/bridge/page_events.h"

namespace tvlx::agent {

std::string event_element_id(const DomHost& dom, const std::vector<DomHandle>& path) {
  for (DomHandle h : path) {
    std::optional<std::string> id = dom.attr(h, "id");
    if (id && !id->empty()) return *id;
  }
  return {};
}

}  // namespace tvlx::agent
