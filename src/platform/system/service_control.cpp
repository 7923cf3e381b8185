/*
 * Runs a small state machine for services over two text files under the host's root: the service
 * list and a table of transitions in progress. A start or stop first queries the service, which
 * settles a transition whose time has passed, then records the final state with a deadline and
 * writes the pending state into the list. No thread or timer ends a transition; the first query
 * after the deadline does. Deadlines are wall-clock milliseconds, so they keep their meaning for
 * another process or a later run.
 */
#include "platform/system/service_control.h"

#include <chrono>
#include <map>
#include <sstream>
#include <vector>

#include "platform/devices/host_paths.h"
#include "platform/files/file_io.h"
#include "platform/system/service_list.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxFileBytes = 1u << 20;

struct Pending {
  uint32_t final_state = 0;
  int64_t deadline_ms = 0;
};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string list_path() { return host_root() + "/services.txt"; }
std::string pending_path() { return host_root() + "/services_pending.txt"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, Pending> read_pending() {
  std::map<std::string, Pending> out;
  for (const std::string& line : lines_of(read_file(pending_path(), kMaxFileBytes).value_or(""))) {
    std::istringstream fields(line);
    std::string name;
    Pending p;
    // A line whose two numbers do not parse is dropped; of lines with the same name the last one
    // counts.
    if (std::getline(fields, name, '\t') && fields >> p.final_state >> p.deadline_ms) out[name] = p;
  }
  return out;
}

bool write_pending(const std::map<std::string, Pending>& pending) {
  std::string text;
  for (const auto& [name, p] : pending) {
    text += name + "\t" + std::to_string(p.final_state) + "\t" + std::to_string(p.deadline_ms) + "\n";
  }
  return write_file_atomically(pending_path(), text);
}

// Rewrites the state field of the service's line; every other line stays.
bool write_state(const std::string& name, uint32_t state) {
  std::optional<std::string> text = read_file(list_path(), kMaxFileBytes);
  if (!text) return false;
  std::string out;
  bool found = false;
  for (const std::string& line : lines_of(*text)) {
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    // Only the first line whose whole first field equals the name is changed. With state 3,
    // "Spooler, Print Spooler, 4" (tabs for the commas) keeps everything up to its second tab and
    // ends in 3.
    if (!found && tab2 != std::string::npos && line.compare(0, tab1, name) == 0 && tab1 == name.size()) {
      out += line.substr(0, tab2 + 1) + std::to_string(state) + "\n";
      found = true;
    } else {
      out += line + "\n";
    }
  }
  // A name that is not in the list leaves the file untouched.
  return found && write_file_atomically(list_path(), out);
}

std::optional<uint32_t> listed_state(const std::string& name) {
  for (const ServiceStatus& s : service_list()) {
    if (s.service_name == name) return s.current_state;
  }
  return std::nullopt;
}

// A state change that takes the system's pending time.
bool begin_transition(const std::string& name, uint32_t pending_state, uint32_t final_state) {
  const std::string ms = read_file(host_root() + "/service_pending_ms", 64).value_or("0");
  int64_t pending_ms = std::strtoll(ms.c_str(), nullptr, 10);
  // Text that is not a number reads as 0, and a negative time or one above ten minutes counts as 0
  // too: the transition is then due at the very next query.
  if (pending_ms < 0 || pending_ms > 600000) pending_ms = 0;
  std::map<std::string, Pending> pending = read_pending();
  pending[name] = Pending{final_state, now_ms() + pending_ms};
  // The table is written before the list shows the pending state. In the other order a failed
  // second write would leave the service pending with nothing recorded to end it.
  return write_pending(pending) && write_state(name, pending_state);
}

}  // namespace

std::optional<uint32_t> query_service_status(const std::string& service_name) {
  std::optional<uint32_t> state = listed_state(service_name);
  if (!state) return std::nullopt;
  std::map<std::string, Pending> pending = read_pending();
  auto it = pending.find(service_name);
  if (it != pending.end() && now_ms() >= it->second.deadline_ms) {
    uint32_t final_state = it->second.final_state;
    pending.erase(it);
    // The list is written before the entry is dropped from the table, so the entry outlives a
    // failed write and a later query tries again. Until both writes succeed the answer is the
    // state read at the start.
    if (write_state(service_name, final_state) && write_pending(pending)) state = final_state;
  }
  return state;
}

bool control_service_stop(const std::string& service_name) {
  // The query may itself finish a start that is due: with a pending time of 0, a stop straight
  // after a start finds the service running and is accepted.
  std::optional<uint32_t> state = query_service_status(service_name);
  if (!state || (*state != SERVICE_RUNNING && *state != SERVICE_PAUSED)) return false;
  return begin_transition(service_name, SERVICE_STOP_PENDING, SERVICE_STOPPED);
}

bool start_service(const std::string& service_name) {
  std::optional<uint32_t> state = query_service_status(service_name);
  if (!state || *state != SERVICE_STOPPED) return false;
  return begin_transition(service_name, SERVICE_START_PENDING, SERVICE_RUNNING);
}

}  // namespace tvlx::platform
