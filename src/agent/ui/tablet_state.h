// What the window knows of the connected tablets: the current one with its
// scaling, frame rate and last connect status, and every connected tablet
// in the order it connected. Pure: records in, outcomes out; the window
// turns an outcome into notices, page changes and requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/messages/message_records.h"

namespace tvlx::agent {

// A client info record with its texts taken out, each bounded by its field
// and cut at the first NUL whatever length the tablet claims.
struct TabletRecord {
  TVLX_CLIENT_INFO raw{};
  std::u16string uuid;
  std::u16string name;
  uint16_t app_type() const { return raw.client_app_type; }
};

TabletRecord tablet_record(const TVLX_CLIENT_INFO& info);

struct CurrentTablet {
  TabletRecord record;
  uint16_t display_scaling = 0;
  uint16_t frame_rate = 0;
};

enum class ConnectEvent { Malformed, Connected, AlreadyConnected, Disconnected, Idle, Other };

struct ConnectOutcome {
  ConnectEvent event = ConnectEvent::Malformed;
  TabletRecord tablet;           // the notified tablet
  bool list_was_full = false;    // Connected: three or more were already listed
  bool current_changed = false;  // Disconnected: another tablet became current
  bool none_left = false;        // Disconnected: the list is empty now
};

class TabletState {
 public:
  // Notification 200 as the link posts it: the whole block of 808 bytes.
  ConnectOutcome apply_connect_status(const std::vector<uint8_t>& block);

  // The tablet of that uuid, when listed, becomes current.
  bool select(const std::u16string& uuid);
  // The current tablet's settings as the core now holds them.
  void set_display_scaling(uint16_t value) {
    if (current_) current_->display_scaling = value;
  }
  void set_frame_rate(uint16_t value) {
    if (current_) current_->frame_rate = value;
  }

  const std::optional<CurrentTablet>& current() const { return current_; }
  const std::vector<TabletRecord>& connected() const { return connected_; }
  uint16_t connect_status() const { return connect_status_; }

 private:
  std::optional<CurrentTablet> current_;
  std::vector<TabletRecord> connected_;
  uint16_t connect_status_ = 0;
};

// The strip shows at most this many tablets.
constexpr size_t kMaxStripTablets = 3;

}  // namespace tvlx::agent
