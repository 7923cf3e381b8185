/*
 * Keeps the manager's list of client contexts and answers questions about it. Nearly every lookup
 * hands a predicate to find_first, which tests the entries in list order under client_list_lock
 * and returns a reference that outlives the lock. Two queries walk a copy of the list instead.
 * Removals by key unlink an entry only when its other route has no use for it, yet return the
 * context either way. Code that resets routes first takes the contexts out under the lock and does
 * the resetting after releasing it, because a reset waits for threads.
 */
#include "server_core/connection/client_list.h"

#include <algorithm>
#include <cstring>

#include "common/log/logger.h"
#include "common/usbmux/usbmux_plist.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/keep_alive.h"
#include "server_core/core/sleep.h"

namespace {

// Both ends count: with the bounds 3 and 5, states 3, 4 and 5 pass while 2 and 6 fail.
bool in(uint16_t state, uint16_t low, uint16_t high) { return state >= low && state <= high; }

uint16_t usb_state(__TVLX_CLIENT_CONTEXT& c) { return tvlx_server_core_client_get_target_state(c.usb_target); }
uint16_t wifi_state(__TVLX_CLIENT_CONTEXT& c) { return tvlx_server_core_client_get_target_state(c.wifi_target); }

// A usbmux DeviceID names only a context the usbmux daemon attached: adb and
// Wi-Fi contexts hold device id 0 too.
bool is_usbmux_device(__TVLX_CLIENT_CONTEXT& c, uint32_t device_id) {
  return (c.client_type & TVLX_CLIENT_TYPE_USBMUX) != 0 && c.device_id == device_id;
}

// The first listed context for which `match` holds.
template <typename Match>
ClientContextPtr find_first(Match match) {
  // The caller gets an empty pointer both when there is no manager and when nothing matches, so
  // the two cases look alike to it.
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return {};
  // The predicate runs with this lock held, and boost::mutex is not recursive. A predicate that
  // calls another function of this list would therefore block on itself. The returned reference is
  // copied before the guard lets go, so a removal right afterwards does not destroy the context
  // the caller received.
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  for (const auto& c : m->client_list)
    if (match(*c)) return c;
  return {};
}

// Expands to four printf arguments, highest byte first, to fit %d.%d.%d.%d: 0x0A000105 gives 10,
// 0, 1 and 5. The argument is evaluated four times, so pass a plain variable without side effects.
#define TVLX_IPV4(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

}  // namespace

void tvlx_server_core_client_list_add(const ClientContextPtr& context) {
  const auto m = tvlx_server_core_connection_manager();
  // Null is refused here because the searches and removal loops dereference each entry without a
  // check. Duplicates are not looked for: a context added twice has two entries, and one remove
  // call takes out only the first.
  if (!m || !context) return;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  m->client_list.push_back(context);
}

std::list<ClientContextPtr> tvlx_server_core_client_list_copy() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return {};
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  // The copy is made before the guard is released. Only the pointers are copied, so the contexts
  // behind them are shared and their states may go on changing while the caller walks the result.
  return m->client_list;
}

size_t tvlx_server_core_client_list_count() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return 0;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  // The number holds only for the moment of the lock; another thread may add or remove an entry
  // before the caller uses it.
  return m->client_list.size();
}

bool tvlx_server_core_client_list_remove(const ClientContextPtr& context) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return false;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  // Compares pointers, so it finds this very context and not another one with an equal id or uuid.
  const auto it = std::find(m->client_list.begin(), m->client_list.end(), context);
  if (it == m->client_list.end()) return false;
  m->client_list.erase(it);
  return true;
}

bool tvlx_server_core_client_list_contains(const ClientContextPtr& context) {
  // Identity is tested by address. A null context gives false, since no listed entry has a null
  // address.
  return static_cast<bool>(find_first([&](__TVLX_CLIENT_CONTEXT& c) { return &c == context.get(); }));
}

void tvlx_server_core_client_list_cleanup_all_clients() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"cleanup all clients ==>");
  // Takes one client per round until the list is empty, so a client added during the clean-up is
  // taken too. The lock covers only the unlinking; the stops below would otherwise hold up every
  // other user of the list.
  for (;;) {
    ClientContextPtr c;
    {
      boost::lock_guard<boost::mutex> guard(m->client_list_lock);
      if (m->client_list.empty()) break;
      // The reference must be copied before pop_front, which drops the list's own and could
      // otherwise destroy the context that is about to be reset.
      c = m->client_list.front();
      m->client_list.pop_front();
    }
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"cleanup client - client_id: %d, client_state_usb: %d, client_state_net: %d",
             c->client_id, usb_state(*c), wifi_state(*c));
    tvlx_server_core_client_reset_target(c, TVLX_CLIENT_TARGET_TYPE_USB);
    tvlx_server_core_client_reset_target(c, TVLX_CLIENT_TARGET_TYPE_WIFI);
    // With no type bit left, start_control_connect finds no connect body for this context and
    // gives up, so a late request cannot bring the client back.
    c->client_type = 0;
    // Keep-alive, key-exchange timer and reconnect end with the client.
    tvlx_server_core_connection_manager_stop_keep_alive_thread(c);
    tvlx_server_core_client_wait_key_exchange_timer_thread_stop(c);
    TvlxWorkerPtr reconnect;
    {
      // The worker is swapped out under its lock and stopped after the lock is released, so the
      // wait does not block others who need reconnect_lock. The context no longer refers to the
      // worker from here on.
      boost::lock_guard<boost::mutex> guard(m->reconnect_lock);
      reconnect.swap(c->reconnect_thread);
    }
    tvlx_server_core_worker_stop(reconnect, std::chrono::seconds(1));
    // The pause follows every client, the last one included: three clients add at least 1.5
    // seconds to the stops themselves.
    tvlx_server_core_sleep_ms(500);
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"cleanup all clients <==");
}

void tvlx_server_core_client_list_remove_usb_clients() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  // Routes are reset outside the list lock: resetting waits for threads.
  std::list<ClientContextPtr> usb;
  {
    boost::lock_guard<boost::mutex> guard(m->client_list_lock);
    // The loop header does not advance the iterator, because erase already returns the next
    // position; each path through the body must move it exactly once.
    for (auto it = m->client_list.begin(); it != m->client_list.end();) {
      auto& c = *it;
      // adb routes do not go through the usbmux link: they stay.
      if ((c->client_type & TVLX_CLIENT_TYPE_USBMUX) == 0) {
        ++it;
        continue;
      }
      // This copy has to come before the erase below: c refers to the list's own element and is
      // gone once that element is erased.
      usb.push_back(c);
      // Clearing the bit under the lock hides the context from is_usbmux_device at once, although
      // its device_id is zeroed only by the later reset. The complement is computed as int, hence
      // the cast back to 16 bits.
      c->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_USBMUX);
      // A context with the usbmux and Wi-Fi bits is left with Wi-Fi and stays listed; one with the
      // usbmux bit alone has nothing left and is erased.
      if ((c->client_type & (TVLX_CLIENT_TYPE_WIFI | TVLX_CLIENT_TYPE_ADB)) == 0) it = m->client_list.erase(it);
      else ++it;
    }
  }
  for (const auto& c : usb) tvlx_server_core_client_reset_target(c, TVLX_CLIENT_TARGET_TYPE_USB);
}

ClientContextPtr tvlx_server_core_client_get_by_uuid(const std::u16string& uuid) {
  return find_first([&](__TVLX_CLIENT_CONTEXT& c) { return tvlx_server_core_client_uuid(c) == uuid; });
}

ClientContextPtr tvlx_server_core_client_get_by_wifi_address(uint32_t address) {
  // Resetting a Wi-Fi route sets service_address to 0, so a search for 0 can return such a
  // context; callers should pass a real address.
  return find_first([&](__TVLX_CLIENT_CONTEXT& c) { return c.service_address == address; });
}

// One route is enough: with a minimum of 3, USB at 2 and Wi-Fi at 4 match through Wi-Fi.
// DISCONNECTED is excluded by name, because a comparison with the minimum alone could let it
// through.
ClientContextPtr tvlx_server_core_client_get_by_min_state(uint16_t state) {
  return find_first([&](__TVLX_CLIENT_CONTEXT& c) {
    const uint16_t u = usb_state(c), w = wifi_state(c);
    return (u >= state && u != TVLX_CLIENT_STATE_DISCONNECTED) || (w >= state && w != TVLX_CLIENT_STATE_DISCONNECTED);
  });
}

ClientContextPtr tvlx_server_core_client_get_by_min_usb_state(uint16_t state) {
  return find_first([&](__TVLX_CLIENT_CONTEXT& c) {
    const uint16_t u = usb_state(c);
    return u >= state && u != TVLX_CLIENT_STATE_DISCONNECTED;
  });
}

ClientContextPtr tvlx_server_core_client_get_by_min_wifi_state(uint16_t state) {
  return find_first([&](__TVLX_CLIENT_CONTEXT& c) {
    const uint16_t w = wifi_state(c);
    return w >= state && w != TVLX_CLIENT_STATE_DISCONNECTED;
  });
}

ClientContextPtr tvlx_server_core_get_same_signature_usb_client_context(uint32_t key) {
  auto c = find_first([&](__TVLX_CLIENT_CONTEXT& c) {
    // The key alone is not enough. The USB route must also have its control connection, so a
    // client that is still connecting is passed over.
    return c.network_key == key && in(usb_state(c), TVLX_CLIENT_STATE_CONTROL_CONNECTED, TVLX_CLIENT_STATE_CONNECTED);
  });
  if (c) TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"found already connected device on USB - client_id: %d", c->client_id);
  return c;
}

ClientContextPtr tvlx_server_core_get_matching_net_same_app_type_client_context(uint16_t app_type) {
  auto c = find_first([&](__TVLX_CLIENT_CONTEXT& c) {
    return c.client_info.client_app_type == app_type &&
           in(wifi_state(c), TVLX_CLIENT_STATE_CONTROL_CONNECTED, TVLX_CLIENT_STATE_CONNECTED);
  });
  if (c)
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"found already connected same app_type on WIFI - client_id: %d", c->client_id);
  return c;
}

bool tvlx_server_core_client_other_client_is_connected(const ClientContextPtr& context) {
  auto c = find_first([&](__TVLX_CLIENT_CONTEXT& c) {
    // The context must not be null, and clients are told apart by client_id. The range starts at
    // KEY_EXCHANGED, so a USB route with only its control connection does not count here, whereas
    // the Wi-Fi counterpart below accepts it.
    return c.client_id != context->client_id && c.client_info.client_app_type == context->client_info.client_app_type &&
           in(usb_state(c), TVLX_CLIENT_STATE_KEY_EXCHANGED, TVLX_CLIENT_STATE_CONNECTED);
  });
  if (c) TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"found already connected device on USB - client_id: %d", c->client_id);
  return static_cast<bool>(c);
}

bool tvlx_server_core_client_other_client_is_connected_wifi(const ClientContextPtr& context) {
  bool found = false;
  // Goes through the whole copy without stopping at the first hit, so that each matching client is
  // logged.
  for (const auto& c : tvlx_server_core_client_list_copy()) {
    if (c->client_id == context->client_id || c->client_info.client_app_type != context->client_info.client_app_type)
      continue;
    if (!in(wifi_state(*c), TVLX_CLIENT_STATE_CONTROL_CONNECTED, TVLX_CLIENT_STATE_CONNECTED)) continue;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"found already connected device on WIFI - client_id: %d", c->client_id);
    found = true;
  }
  return found;
}

// False means either that no listed client has the device or that the message could not be read;
// only the error log tells the two apart.
bool tvlx_server_core_client_same_device_exists(const Plist::dictionary_type& message) {
  const Plist::dictionary_type* props = nullptr;
  try {
    props = tvlx_usbmux_find_dictionary(message, "Properties");
  } catch (const boost::bad_any_cast& e) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"exception occurred %hs", e.what());
    return false;
  }
  if (props == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"Device properties not contained.");
    return false;
  }
  // A throwaway context lets the ordinary USB parser read the message. Only its device_id is used,
  // and it does not enter the list.
  __TVLX_CLIENT_CONTEXT probe;
  if (tvlx_server_core_client_usb_info_init(probe, props) != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"failed to get client usb info");
    return false;
  }
  return static_cast<bool>(find_first([&](__TVLX_CLIENT_CONTEXT& c) { return is_usbmux_device(c, probe.device_id); }));
}

// Only the USB route is looked at, which adb clients use as well. A tablet connected solely over
// Wi-Fi adds nothing to the count.
int tvlx_server_core_client_get_connected_count() {
  int count = 0;
  for (const auto& c : tvlx_server_core_client_list_copy())
    if (in(usb_state(*c), TVLX_CLIENT_STATE_CONTROL_CONNECTED, TVLX_CLIENT_STATE_CONNECTED)) ++count;
  return count;
}

__TVLX_CLIENT_TARGET* tvlx_server_core_client_get_connected_target(__TVLX_CLIENT_CONTEXT& context) {
  // USB wins when both routes are connected. The pointer leads into the context itself, so the
  // caller must keep the context alive while using it.
  if (in(usb_state(context), TVLX_CLIENT_STATE_CONTROL_CONNECTED, TVLX_CLIENT_STATE_CONNECTED)) return &context.usb_target;
  if (in(wifi_state(context), TVLX_CLIENT_STATE_CONTROL_CONNECTED, TVLX_CLIENT_STATE_CONNECTED))
    return &context.wifi_target;
  return nullptr;
}

namespace {

// Unlinks the first match unless the other route still uses it.
template <typename Match, typename Log>
ClientContextPtr remove_usb_match(Match match, uint16_t keep_when, Log log) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return {};
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  for (auto it = m->client_list.begin(); it != m->client_list.end(); ++it) {
    if (!match(**it)) continue;
    // Holding a reference here keeps the context alive through the erase. The caller gets it even
    // when the entry is kept, so a non-empty result means a match and not a removal. The type bits
    // are left untouched, unlike in tvlx_server_core_client_list_remove_usb_clients.
    auto c = *it;
    const bool keep = (c->client_type & keep_when) != 0;
    log(*c, keep);
    if (!keep) m->client_list.erase(it);
    // Returning at once also avoids advancing an iterator that the erase has made invalid.
    return c;
  }
  return {};
}

}  // namespace

ClientContextPtr tvlx_server_core_client_remove_by_usbmux_device_id(uint32_t device_id) {
  auto c = remove_usb_match([&](__TVLX_CLIENT_CONTEXT& c) { return is_usbmux_device(c, device_id); }, TVLX_CLIENT_TYPE_WIFI,
                            [&](__TVLX_CLIENT_CONTEXT& c, bool keep) {
                              TVLX_LOG_AS("tvlx_server_core_client_remove_by_usbmux_device_id", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                                          L"find matched device usbmux_device_id : %d", device_id);
                              TVLX_LOG_AS("tvlx_server_core_client_remove_by_usbmux_device_id", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                                          keep ? L"usbmux_device_id : %d, don't remove it from list. WIFI is using"
                                               : L"usbmux_device_id : %d remove it from list",
                                          device_id);
                            });
  if (!c) TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"Can not find. usbmux_device id : %d ", device_id);
  return c;
}

ClientContextPtr tvlx_server_core_client_remove_by_device_serial(const std::string& serial) {
  // The type is not checked, so an adb context with this serial matches as well as a usbmux one.
  auto c = remove_usb_match([&](__TVLX_CLIENT_CONTEXT& c) { return tvlx_server_core_client_serial(c) == serial; },
                            TVLX_CLIENT_TYPE_WIFI, [&](__TVLX_CLIENT_CONTEXT&, bool keep) {
                              TVLX_LOG_AS("tvlx_server_core_client_remove_by_device_serial", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                                          keep ? L"serial_number: %hs, don't remove it from list. WIFI is using"
                                               : L"serial_number: %hs remove it from list",
                                          serial.c_str());
                            });
  if (!c) TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"serial_number: %hs not found", serial.c_str());
  return c;
}

ClientContextPtr tvlx_server_core_client_remove_by_wifi_address(uint32_t address) {
  const auto m = tvlx_server_core_connection_manager();
  ClientContextPtr found;
  if (m) {
    boost::lock_guard<boost::mutex> guard(m->client_list_lock);
    for (auto it = m->client_list.begin(); it != m->client_list.end(); ++it) {
      auto c = *it;
      if (c->service_address != address) continue;
      // A Wi-Fi route that has exchanged keys stays listed and found stays empty, so the caller
      // gets nothing to tear down and the closing warning is logged as well. A route at
      // control-connected, state 3, does not stop the removal.
      if (in(wifi_state(*c), TVLX_CLIENT_STATE_KEY_EXCHANGED, TVLX_CLIENT_STATE_CONNECTED)) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                 L"find matched device wifi, but already connect complete address : %d.%d.%d.%d", TVLX_IPV4(address));
        break;
      }
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"find matched device wifi address : %d.%d.%d.%d", TVLX_IPV4(address));
      // The mirror of the USB removals: here either kind of USB use, usbmux or adb, keeps the
      // entry in the list.
      const bool keep = (c->client_type & (TVLX_CLIENT_TYPE_USBMUX | TVLX_CLIENT_TYPE_ADB)) != 0;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
               keep ? L"service_address : %d.%d.%d.%d, don't remove it from list. muxd is using"
                    : L"service_address : %d.%d.%d.%d remove it from list",
               TVLX_IPV4(address));
      if (!keep) m->client_list.erase(it);
      found = c;
      break;
    }
  }
  if (!found) TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"Can not find. service_address : %d.%d.%d.%d", TVLX_IPV4(address));
  return found;
}

void tvlx_server_core_client_set_client_info(__TVLX_CLIENT_CONTEXT& context, const TVLX_CLIENT_INFO& info) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  // A tablet repeats its unchanged information on every handshake while
  // display workers read it: only a change is written.
  if (std::memcmp(&context.client_info, &info, sizeof(info)) != 0) context.client_info = info;
}

void tvlx_server_core_client_set_app_type(__TVLX_CLIENT_CONTEXT& context, uint16_t app_type) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  if (context.client_info.client_app_type != app_type) context.client_info.client_app_type = app_type;  // as above
}

int tvlx_server_core_client_usb_info_init(__TVLX_CLIENT_CONTEXT& context, const Plist::dictionary_type* properties) {
  if (properties == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"properties is null. invalid parameter");
    return -1;
  }
  try {
    uint32_t value = 0;
    // A missing key is no error: the field keeps what it held and the result is still 0. A value
    // of the wrong kind ends the reading with -1, but fields already read stay written; a bad
    // LocationID leaves the new device and product ids in place.
    if (tvlx_usbmux_find_u32(*properties, "DeviceID", value)) {
      context.device_id = value;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"USB Info device_id : %d", value);
    }
    if (tvlx_usbmux_find_u32(*properties, "ProductID", value)) {
      context.product_id = value;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"USB Info product_id : %d", value);
    }
    if (tvlx_usbmux_find_u32(*properties, "LocationID", value)) {
      context.location_id = value;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"USB Info location : %d", value);
    }
    std::string serial;
    if (tvlx_usbmux_find_string(*properties, "SerialNumber", serial)) {
      tvlx_server_core_client_set_serial(context, serial);  // at most 255 characters kept
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"USB Info serial_number : %hs",
               tvlx_server_core_client_serial(context).c_str());
    }
  } catch (const boost::bad_any_cast& e) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"exception occurred %hs", e.what());
    return -1;
  }
  return 0;
}
