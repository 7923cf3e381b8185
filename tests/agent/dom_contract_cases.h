// The contract of the DOM host: cases run against the in-memory DOM (loaded
// from a snapshot of pages/contract.html that the browser produced) and
// against the mirror of the same page in Qt WebEngine, which also checks
// that the page ends equal to its mirror.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/bridge/dom_host.h"

namespace tvlx::test {

struct DomContractCase {
  std::string name;
  std::function<void(agent::DomHost& dom)> run;
};

const std::vector<DomContractCase>& dom_contract_cases();

inline void PrintTo(const DomContractCase& c, std::ostream* os) { *os << c.name; }

}  // namespace tvlx::test
