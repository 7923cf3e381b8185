#include "server_core/transport/wifi/wifi_clients.h"

#include <boost/endian/conversion.hpp>
#include <list>

#include "common/log/logger.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/settings/config_manager.h"

namespace {

#define TVLX_IPV4_BYTES(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

// The one app type whose Wi-Fi address is cached.
constexpr uint16_t kCachedAppType = 1;
// Wi-Fi clients that never paired: any host of the network can announce
// addresses, and each one's client keeps a connect thread trying.
constexpr size_t kMaxUnpairedWifiClients = 8;

bool unpaired_wifi_client(const __TVLX_CLIENT_CONTEXT& c) {
  return c.client_type.load() == TVLX_CLIENT_TYPE_WIFI && !c.wifi_paired.load();
}

// Past the bound, takes the oldest unpaired Wi-Fi client off the list
// (the caller resets it outside the lock); under the list lock.
ClientContextPtr take_oldest_unpaired_locked(std::list<ClientContextPtr>& list) {
  size_t unpaired = 0;
  for (const auto& c : list) unpaired += unpaired_wifi_client(*c);
  if (unpaired < kMaxUnpairedWifiClients) return {};
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!unpaired_wifi_client(**it)) continue;
    ClientContextPtr oldest = *it;
    list.erase(it);
    return oldest;
  }
  return {};
}

// Lets a client's Wi-Fi route go: threads stopped, sockets closed.
void let_wifi_client_go(const ClientContextPtr& c) {
  tvlx_server_core_client_reset_target(c, TVLX_CLIENT_TARGET_TYPE_WIFI);
  c->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_WIFI);
}

// Adds a client with a ready Wi-Fi route for `address` (host byte order)
// and starts its control connect thread; the check and the add are one
// step under the list lock, so one address never makes two clients. Null
// when a client has that address already.
ClientContextPtr add_wifi_client(uint32_t address) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return {};
  ClientContextPtr c;
  ClientContextPtr dropped;
  {
    boost::lock_guard<boost::mutex> guard(m->client_list_lock);
    for (const auto& listed : m->client_list)
      if (listed->service_address == address) return {};
    dropped = take_oldest_unpaired_locked(m->client_list);
    c = tvlx_server_core_client_context_create();
    c->service_address = address;
    c->client_type |= TVLX_CLIENT_TYPE_WIFI;
    tvlx_server_core_client_set_target_state(c->wifi_target, TVLX_CLIENT_STATE_READY);
    m->client_list.push_back(c);
  }
  if (dropped) {
    const uint32_t a = dropped->service_address;
    TVLX_LOG_AS("tvlx_server_core_connection_device_discovered", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
                L"too many unpaired wifi devices, the oldest dropped (service_address:%d.%d.%d.%d)", TVLX_IPV4_BYTES(a));
    let_wifi_client_go(dropped);
  }
  tvlx_server_core_agent_send_device_changed_notification();
  // Outside the list lock: the route's claim makes the start one step, and
  // the presence checks run on the connect thread.
  tvlx_server_core_client_create_connect_control_port_thread(c, TVLX_CLIENT_TARGET_TYPE_WIFI);
  return c;
}

}  // namespace

void tvlx_server_core_connection_device_discovered(const __DISCOVERY_TARGET& target) {
  if (target.service_address == 0) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"invalid wifi device discovered - address is zero");
    return;
  }
  const uint32_t address = boost::endian::big_to_native(target.service_address);
  if (!add_wifi_client(address))
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"device already connecting (target->service_address:%d.%d.%d.%d)",
             TVLX_IPV4_BYTES(address));
}

void tvlx_server_core_connection_device_disappeared(const __DISCOVERY_TARGET& target) {
  const uint32_t address = boost::endian::big_to_native(target.service_address);
  const ClientContextPtr c = tvlx_server_core_client_remove_by_wifi_address(address);
  if (!c) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"device is already detached. (target->service_address:%d.%d.%d.%d)",
             TVLX_IPV4_BYTES(address));
    return;
  }
  let_wifi_client_go(c);
}

void tvlx_server_core_client_process_cached_client_target() {
  const uint32_t address = tvlx_server_core_config_manager_get_cache_target(kCachedAppType);
  if (address == 0) return;
  if (add_wifi_client(address))
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"add cached target app type : %d, address : %zu", kCachedAppType,
             static_cast<size_t>(address));
}
