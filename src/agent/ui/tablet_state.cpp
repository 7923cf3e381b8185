/*
 * Keeps the model of connected tablets up to date from connect status blocks and user selections.
 * A block is copied into a record, its texts are cut to their fields, and the status then decides
 * how the current tablet and the list change. The caller gets an outcome that tells it what
 * happened; nothing here touches the page or sends a request. Tablets are told apart by uuid
 * alone.
 */
#include "agent/ui/tablet_state.h"

#include <algorithm>
#include <cstring>

#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"

namespace tvlx::agent {
namespace {

template <size_t N>
std::u16string bounded(const char16_t (&field)[N]) {
  // The last unit counts as NUL whatever the tablet put there.
  const char16_t* end = std::find(field, field + N - 1, u'\0');
  // At most N - 1 units are taken, so a field without a NUL still gives a bounded text.
  return std::u16string(field, end);
}

}  // namespace

TabletRecord tablet_record(const TVLX_CLIENT_INFO& info) {
  TabletRecord r;
  r.raw = info;
  r.uuid = bounded(info.client_uuid);
  r.name = bounded(info.client_name);
  return r;
}

// An unlisted uuid changes nothing. When a tablet is already current, its scaling and frame rate
// stay in place under the new record until the core reports others; a first selection starts both
// at 0.
bool TabletState::select(const std::u16string& uuid) {
  auto it = std::find_if(connected_.begin(), connected_.end(), [&](const TabletRecord& r) { return r.uuid == uuid; });
  if (it == connected_.end()) return false;
  if (current_) {
    current_->record = *it;
  } else {
    current_ = CurrentTablet{*it, 0, 0};
  }
  return true;
}

ConnectOutcome TabletState::apply_connect_status(const std::vector<uint8_t>& block) {
  ConnectOutcome out;
  TVLX_AGENT_CONNECT_STATUS_NOTIFICATION n;
  // A short block leaves the outcome at its default, Malformed, and the state untouched.
  if (block.size() < sizeof(n)) return out;
  std::memcpy(&n, block.data(), sizeof(n));
  connect_status_ = n.connect_status;
  out.tablet = tablet_record(n.client_info);
  // Any status but 0 makes the notified tablet current, a disconnect included. The disconnect case
  // below relies on this: it writes through current_ without testing it.
  if (n.connect_status != 0) {
    current_ = CurrentTablet{out.tablet, n.display_scaling, n.frame_rate};
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI,
             L"connect_status: %d, client_uuid: %s, client_name: %s, client_name_length: %d, display_scaling: %d",
             n.connect_status, text::wide(out.tablet.uuid).c_str(),
             text::wide(out.tablet.name).c_str(), n.client_info.client_name_length,
             n.display_scaling);
  }
  auto same_uuid = [&](const TabletRecord& r) { return r.uuid == out.tablet.uuid; };
  switch (n.connect_status) {
    case 1:
      // A repeated connect adds no second list entry, though the current tablet has already taken
      // the new record, scaling and rate above.
      if (std::any_of(connected_.begin(), connected_.end(), same_uuid)) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"Ignore already connected client");
        out.event = ConnectEvent::AlreadyConnected;
        return out;
      }
      out.event = ConnectEvent::Connected;
      // Read before the push, so it tells of the list without this tablet: with two listed it is
      // false, with three true. The fourth tablet still joins the list.
      out.list_was_full = connected_.size() >= kMaxStripTablets;
      connected_.push_back(out.tablet);
      return out;
    case 2: {
      out.event = ConnectEvent::Disconnected;
      auto gone = std::find_if(connected_.begin(), connected_.end(), same_uuid);
      // A uuid that is not listed removes nothing, yet the outcome is still Disconnected.
      if (gone != connected_.end()) connected_.erase(gone);
      if (connected_.empty()) {
        out.none_left = true;
      } else {
        // The last one listed becomes current; the scaling and rate stay
        // as notified until its display list brings its own.
        current_->record = connected_.back();
        out.current_changed = true;
      }
      return out;
    }
    case 0: out.event = ConnectEvent::Idle; return out;
    default: out.event = ConnectEvent::Other; return out;
  }
}

}  // namespace tvlx::agent
