/*
 * Runs the discovery as a chain of passes on one lookup thread. A pass first ends the previous
 * pass's result thread and operations, then judges the targets that browse left behind, and
 * finally starts a new browse under the other generation. New and vanished instances go to the
 * connection manager as copies, after the manager's lock is released. Start-up, clean-up, pause
 * and resume reach the same manager through the global slot, while the thread holds its own shared
 * pointer to it.
 */
#include "server_core/transport/wifi/discovery_manager.h"

#include <boost/endian/conversion.hpp>
#include <vector>

#include "common/log/logger.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"
#include "server_core/core/sleep.h"
#include "server_core/transport/wifi/discovery_browse.h"
#include "server_core/transport/wifi/wifi_clients.h"

namespace {

// Expands to four comma-separated values, so it fits only an argument list, and `a` must be an
// unsigned address in host byte order: 0xC0A80105 gives 192, 168, 1, 5.
#define TVLX_IPV4_BYTES(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

// Counted from the end of a pass's work, so it is also about the time a browse has to gather
// replies before the next pass stops it.
constexpr int kPassSleepMs = 3000;

// Whether some tablet's Wi-Fi route is connected: then nothing is browsed.
bool wifi_tablet_connected() {
  for (const auto& c : tvlx_server_core_client_list_copy())
    if (tvlx_server_core_client_get_target_state(c->wifi_target) == TVLX_CLIENT_STATE_CONNECTED) return true;
  return false;
}

// One pass's DNS-SD work: the previous pass's operations end, its results
// are processed, then a new browse starts with its result thread.
void refresh_targets(const DiscoveryManagerPtr& m) {
  // The result thread must have ended first, because the operations it works on are released just
  // below.
  if (!tvlx_server_core_discovery_manager_stop_result_thread(m)) {
    // Its operations are still in use: they are left to the next pass.
    TVLX_LOG_AS("tvlx_server_core_discovery_manager_refresh_targets", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
                L"result thread did not stop - pass skipped");
    return;
  }
  tvlx_server_core_discovery_manager_clear_serviceref(*m);
  tvlx_server_core_discovery_manager_process_targets(*m);
  // Must follow the processing, which compares targets with the generation of the browse just
  // ended. The value alternates 0, 1, 0 and so stays clear of TVLX_DISCOVERY_TARGET_NEW, which is
  // 2.
  m->generation = (m->generation.load() + 1) % 2;
  m->browse_state = TVLX_BROWSE_STATE_RUNNING;
  tvlx_server_core_discovery_manager_service_browse(m);
  tvlx_server_core_discovery_manager_start_result_thread(m);
}

void lookup_thread(const DiscoveryManagerPtr& m) {
  TVLX_LOG_AS("tvlx_server_core_discovery_manager_lookup_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
              L"tvlx_server_core_discovery_manager_lookup_thread started");
  try {
    tvlx_server_core_sleep_ms(1000);
    for (;;) {
      // Reached on every turn, also after the `continue` below, so a stop request ends the loop
      // even while it is paused.
      boost::this_thread::interruption_point();
      if (m->lookup_state.load() == TVLX_LOOKUP_STATE_PAUSED || !tvlx_server_core_connection_manager()) {
        tvlx_server_core_sleep_ms(1000);
        continue;
      }
      if (!wifi_tablet_connected()) {
        // Runs before the browse, so a cached address can get its client without waiting for a
        // DNS-SD reply. Repeating it on each pass adds no second client, since an address already
        // listed is refused.
        tvlx_server_core_client_process_cached_client_target();
        if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.discovery_manager))
          TVLX_LOG_AS("tvlx_server_core_discovery_manager_refresh_targets", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                      L"Discovery manager not initialized");
        else
          refresh_targets(m);
      }
      tvlx_server_core_sleep_ms(kPassSleepMs);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG_AS("tvlx_server_core_discovery_manager_lookup_thread", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"service lookup thread interrupted");
  }
  TVLX_LOG_AS("tvlx_server_core_discovery_manager_lookup_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
              L"tvlx_server_core_discovery_manager_lookup_thread ended");
}

}  // namespace

int tvlx_server_core_discovery_manager_init() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tvlx_server_core_discovery_manager_init");
  DiscoveryManagerPtr m;
  try {
    m = std::make_shared<__DISCOVERY_MANAGER>();
    m->targets.max_load_factor(1.0f);
  } catch (const std::bad_alloc&) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Discovery manager alloc failed");
    return -1;
  }
  // The DNS-SD library is loaded now, not when the core is loaded; without
  // it every DNS-SD call fails and the discovery finds nothing.
  tvlx_server_core_dns_sd_load();
  // Stored before the thread starts, because a pass that finds the slot empty logs an error and
  // does not browse.
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.discovery_manager, m);
  tvlx_server_core_discovery_manager_start_lookup_thread(m);
  return 0;
}

void tvlx_server_core_discovery_manager_cleanup() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"tvlx_server_core_discovery_manager_cleanup");
  const DiscoveryManagerPtr m = tvlx_server_core_manager_load(GLOBAL_CONTEXT.discovery_manager);
  if (!m) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Discovery manager context not initialized");
    return;
  }
  // The lookup thread goes first, since it is the one that starts result threads. Operations and
  // targets are then released only if the result thread has ended; otherwise they stay with the
  // manager for it.
  tvlx_server_core_discovery_manager_stop_lookup_thread(m);
  if (tvlx_server_core_discovery_manager_stop_result_thread(m)) {
    tvlx_server_core_discovery_manager_clear_serviceref(*m);
    tvlx_server_core_discovery_manager_clear_targets(*m);
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Remove discovery manager context");
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.discovery_manager, {});
}

void tvlx_server_core_discovery_manager_start_lookup_thread(const DiscoveryManagerPtr& m) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"start service discovery");
  // Set before the thread runs: with the initial value 0 the loop would browse, yet the processing
  // would return without handing over a target.
  m->lookup_state = TVLX_LOOKUP_STATE_RUNNING;
  // The lambda copies the shared pointer, so the manager outlives its removal from the global slot
  // for as long as the thread needs it.
  m->lookup_thread = tvlx_server_core_worker_start([m] { lookup_thread(m); });
}

void tvlx_server_core_discovery_manager_stop_lookup_thread(const DiscoveryManagerPtr& m) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stop service discovery");
  tvlx_server_core_worker_stop(m->lookup_thread, std::chrono::seconds(2));
}

// Only sets a flag. A pass already past its check goes on, and a running result thread is not
// stopped here.
void tvlx_server_core_discovery_manager_pause_lookup_thread() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"pause service discovery");
  if (const auto m = tvlx_server_core_manager_load(GLOBAL_CONTEXT.discovery_manager))
    m->lookup_state = TVLX_LOOKUP_STATE_PAUSED;
}

void tvlx_server_core_discovery_manager_resume_lookup_thread() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"resume service discovery");
  const auto m = tvlx_server_core_manager_load(GLOBAL_CONTEXT.discovery_manager);
  if (!m) return;
  // Under the lock the result thread's replies take: a reply finds its
  // target gone and lets its operation go.
  tvlx_server_core_discovery_manager_clear_targets(*m);
  // Set after the targets are cleared. The other way round, a pass in between could judge old
  // targets against the last browse and take their tablets away.
  m->lookup_state = TVLX_LOOKUP_STATE_RUNNING;
}

void tvlx_server_core_discovery_manager_clear_serviceref(__DISCOVERY_MANAGER& m) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Clear service reference map");
  std::unordered_map<TvlxDnsServiceRef, TvlxServiceRefEntry> refs;
  {
    boost::lock_guard<boost::mutex> guard(m.lock);
    // The swap empties the map under the lock and leaves the releases for after it, so no DNS-SD
    // call is made with the lock held. A second call finds nothing to release.
    refs.swap(m.service_refs);
  }
  for (const auto& entry : refs) tvlx_server_core_dns_service_ref_deallocate(entry.first);
}

void tvlx_server_core_discovery_manager_clear_targets(__DISCOVERY_MANAGER& m) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Clear host target map");
  boost::lock_guard<boost::mutex> guard(m.lock);
  m.targets.clear();
}

// Sorts each target by its state. Example: pass 1 flips the generation from 0 to 1 and its browse
// finds an instance, state 2 (new). Pass 2 hands it over, sets its state to 1 and flips to 0. If
// that browse sees it again its state becomes 0 and pass 3 keeps it; if not, the 1 differs from 0
// and pass 3 takes it away.
void tvlx_server_core_discovery_manager_process_targets(__DISCOVERY_MANAGER& m) {
  if (m.lookup_state.load() != TVLX_LOOKUP_STATE_RUNNING) return;
  // Decided under the lock, handed to the connection manager after it.
  std::vector<__DISCOVERY_TARGET> discovered;
  // Holds copies, because the map's own entry is erased before the connection manager is called.
  std::vector<__DISCOVERY_TARGET> disappeared;
  {
    boost::lock_guard<boost::mutex> guard(m.lock);
    const uint32_t generation = m.generation.load();
    for (auto it = m.targets.begin(); it != m.targets.end();) {
      __DISCOVERY_TARGET& t = *it->second;
      const uint32_t a = boost::endian::big_to_native(t.service_address);
      if (t.state == TVLX_DISCOVERY_TARGET_NEW) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                 L"new client taget - domain[%hs] name[%hs] host[%hs] port[%d] address[%d.%d.%d.%d]", t.domain.c_str(),
                 t.name.c_str(), t.host.c_str(), t.port, TVLX_IPV4_BYTES(a));
        if (t.service_address != 0) {
          discovered.push_back(t);
          // Marks the target as seen by the browse just ended, so it is handed over once and the
          // next browse has to confirm it.
          t.state = generation;
          ++it;
        } else {
          it = m.targets.erase(it);  // the next browse finds it again
        }
      } else if (t.state == generation) {
        ++it;
      } else {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"remove client taget - domain[%hs] name[%hs] host[%hs]",
                 t.domain.c_str(), t.name.c_str(), t.host.c_str());
        disappeared.push_back(t);
        it = m.targets.erase(it);
      }
    }
  }
  for (const auto& t : discovered) tvlx_server_core_connection_device_discovered(t);
  for (const auto& t : disappeared) tvlx_server_core_connection_device_disappeared(t);
}
