#include "server_core/transport/wifi/discovery_browse.h"

#include <functional>
#include <vector>

#include "common/log/logger.h"
#include "platform/net/socket_poll.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/core/sleep.h"

namespace {

using namespace tvlx::platform;

constexpr size_t kMaxPolledRefs = 10;
constexpr int kPollTimeoutMs = 1000;
constexpr int kPollSliceMs = 100;

// The manager whose replies the calling thread runs: replies come only from
// DNSServiceProcessResult on a result thread, which sets it. A reply's
// context is not trusted before its operation is found in this manager.
thread_local __DISCOVERY_MANAGER* t_replying_manager = nullptr;
// DNS-SD calls a reply asks for (new operations, ends of finished ones) run
// once DNSServiceProcessResult has returned, never inside it: the library
// holds its own locks while it delivers a reply.
thread_local std::vector<std::function<void()>>* t_after_replies = nullptr;

void after_replies(std::function<void()> call) {
  if (t_after_replies != nullptr) t_after_replies->push_back(std::move(call));
  else call();
}

// Removes a finished operation from the map (later replies to it are
// ignored) and ends it; a reference that is no longer listed was ended already.
void end_operation(__DISCOVERY_MANAGER& m, TvlxDnsServiceRef ref) {
  bool listed = false;
  {
    boost::lock_guard<boost::mutex> guard(m.lock);
    listed = m.service_refs.erase(ref) != 0;
  }
  if (listed) after_replies([ref] { tvlx_server_core_dns_service_ref_deallocate(ref); });
}

void add_operation(__DISCOVERY_MANAGER& m, TvlxDnsServiceRef ref, const std::string& target_name) {
  const int socket = tvlx_server_core_dns_service_ref_sock_fd(ref);
  boost::lock_guard<boost::mutex> guard(m.lock);
  m.service_refs[ref] = TvlxServiceRefEntry{socket, target_name};
}

// The target an operation is for, checked under the lock: the reply's
// reference must still be listed, and its target still be the one the
// operation was started for. Null otherwise (the reason is logged when the
// target went).
__DISCOVERY_TARGET* operation_target_locked(__DISCOVERY_MANAGER& m, TvlxDnsServiceRef ref, void* context,
                                            const char* function, bool& listed) {
  const auto entry = m.service_refs.find(ref);
  listed = entry != m.service_refs.end();
  if (!listed) return nullptr;
  const auto it = m.targets.find(entry->second.target_name);
  if (it == m.targets.end() || it->second.get() != context || it->second->state > 3) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Target is Invalid");
    return nullptr;
  }
  if (it->second->manager == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"discovery_manager is NULL");
    return nullptr;
  }
  return it->second.get();
}

void process_result_thread(const DiscoveryManagerPtr& m) {
  TVLX_LOG_AS("tvlx_server_core_discovery_manager_process_result_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
              L"tvlx_server_core_discovery_manager_service_process_thread started");
  while (m->result_run.load() == 1) {
    tvlx_server_core_sleep_ms(50);
    std::vector<TvlxDnsServiceRef> refs;
    std::vector<int> sockets;
    size_t found = 0;
    {
      boost::lock_guard<boost::mutex> guard(m->lock);
      found = m->targets.size();
      for (const auto& [ref, entry] : m->service_refs) {
        if (refs.size() == kMaxPolledRefs) break;
        refs.push_back(ref);
        sockets.push_back(entry.socket);
      }
    }
    if (refs.empty()) {
      TVLX_LOG_AS("tvlx_server_core_discovery_manager_process_result_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"service discoverery done - %d host(s) found", static_cast<int>(found));
      m->browse_state = TVLX_BROWSE_STATE_COMPLETE;
      tvlx_server_core_discovery_manager_process_targets(*m);
      break;
    }
    // Up to 1 s for a reply, in slices, so that a stop is noticed at once.
    std::vector<bool> readable;
    int ready = 0;
    for (int waited = 0; ready == 0 && waited < kPollTimeoutMs && m->result_run.load() == 1; waited += kPollSliceMs)
      ready = tvlx::platform::poll_readable(sockets, kPollSliceMs, readable);
    if (ready <= 0) continue;  // errors are ignored
    for (size_t i = 0; i < refs.size(); ++i) {
      if (!readable[i]) continue;
      bool listed = false;
      {
        // A reply handled just before may have ended this operation.
        boost::lock_guard<boost::mutex> guard(m->lock);
        listed = m->service_refs.count(refs[i]) != 0;
      }
      if (!listed) continue;
      std::vector<std::function<void()>> after;
      t_replying_manager = m.get();
      t_after_replies = &after;
      tvlx_server_core_dns_service_process_result(refs[i]);
      t_after_replies = nullptr;
      t_replying_manager = nullptr;
      for (auto& call : after) call();
    }
  }
  m->result_run = 0;
  TVLX_LOG_AS("tvlx_server_core_discovery_manager_process_result_thread", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
              L"tvlx_server_core_discovery_manager_service_process_thread ended");
}

}  // namespace

void tvlx_server_core_discovery_manager_service_browse(const DiscoveryManagerPtr& m) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"start service discovery for [%hs]", TVLX_DISCOVERY_SERVICE_TYPE);
  TvlxDnsServiceRef ref = nullptr;
  const int32_t error = tvlx_server_core_dns_service_browse(&ref, 0, 0, TVLX_DISCOVERY_SERVICE_TYPE, nullptr,
                                                            tvlx_server_core_discovery_manager_browse_reply, m.get());
  if (error != kDnsServiceErrNoError) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"DNSServiceBrowse returned error: %d", error);
    tvlx_server_core_agent_send_error_alert_notification(u"A0020002");
    return;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"DNSServiceBrowse success: client[0x%08p]", static_cast<void*>(ref));
  add_operation(*m, ref, {});
}

void tvlx_server_core_discovery_manager_browse_reply(TvlxDnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                                     int32_t error, const char* name, const char* type,
                                                     const char* domain, void* context) {
  if (context == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"discovery_manager is NULL");
    return;
  }
  auto& m = *static_cast<__DISCOVERY_MANAGER*>(context);
  if (error != kDnsServiceErrNoError) {
    // A failed browse has nothing more to say: it ends here.
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"browse reply error: %d", error);
    end_operation(m, ref);
    return;
  }
  // Only an instance that is there now is a target; a removal is noticed by
  // its absence from the browse.
  std::shared_ptr<__DISCOVERY_TARGET> created;
  if ((flags & kDnsServiceFlagsAdd) != 0 && name != nullptr) {
    boost::lock_guard<boost::mutex> guard(m.lock);
    if (m.service_refs.count(ref) == 0) return;  // the browse was ended
    const auto it = m.targets.find(name);
    if (it == m.targets.end()) {
      created = std::make_shared<__DISCOVERY_TARGET>();
      created->manager = &m;
      created->domain = domain != nullptr ? domain : "";
      created->interface_index = interface_index;
      created->name = name;
      m.targets.emplace(created->name, created);
    } else if (it->second->state != TVLX_DISCOVERY_TARGET_NEW) {
      it->second->state = m.generation.load();
    }
  }
  if (created) {
    after_replies([m = &m, created, interface_index, type = std::string(type != nullptr ? type : "")] {
      TvlxDnsServiceRef resolve = nullptr;
      const int32_t e = tvlx_server_core_dns_service_resolve(&resolve, 0, interface_index, created->name.c_str(),
                                                             type.c_str(), created->domain.c_str(),
                                                             tvlx_server_core_discovery_manager_resolve_reply,
                                                             created.get());
      if (e != kDnsServiceErrNoError) {
        TVLX_LOG_AS("tvlx_server_core_discovery_manager_browse_reply", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                    L"DNSServiceResolve returned error: %d", e);
        return;
      }
      TVLX_LOG_AS("tvlx_server_core_discovery_manager_browse_reply", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"DNSServiceResolve success: client[0x%08p]", static_cast<void*>(resolve));
      add_operation(*m, resolve, created->name);
    });
  }
  if ((flags & kDnsServiceFlagsMoreComing) == 0) end_operation(m, ref);
}

void tvlx_server_core_discovery_manager_resolve_reply(TvlxDnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                                      int32_t error, const char*, const char* host_target,
                                                      uint16_t port, uint16_t, const unsigned char*, void* context) {
  __DISCOVERY_MANAGER* m = t_replying_manager;
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"discovery_manager is NULL");
    return;
  }
  std::string host;
  std::string name;
  {
    boost::lock_guard<boost::mutex> guard(m->lock);
    bool listed = false;
    __DISCOVERY_TARGET* target = operation_target_locked(*m, ref, context, __func__, listed);
    if (!listed) return;  // ended already
    if (target != nullptr && error != kDnsServiceErrNoError) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"resolve reply error: %d", error);
      target = nullptr;
    }
    if (target != nullptr && host_target != nullptr) {
      target->host = host_target;
      target->port = port;
      host = target->host;
      name = target->name;
    }
  }
  if (!host.empty()) {
    after_replies([m, host, name, interface_index, context] {
      TvlxDnsServiceRef lookup = nullptr;
      const int32_t e = tvlx_server_core_dns_service_get_addr_info(&lookup, kDnsServiceFlagsTimeout, interface_index,
                                                                   kDnsServiceProtocolIPv4, host.c_str(),
                                                                   tvlx_server_core_discovery_manager_addrinfo_reply,
                                                                   context);
      if (e != kDnsServiceErrNoError) {
        TVLX_LOG_AS("tvlx_server_core_discovery_manager_resolve_reply", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                    L"DNSServiceGetAddrInfo returned error: %d", e);
        return;
      }
      TVLX_LOG_AS("tvlx_server_core_discovery_manager_resolve_reply", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"DNSServiceGetAddrInfo success: client[0x%08p]", static_cast<void*>(lookup));
      add_operation(*m, lookup, name);
    });
  }
  // A failed resolve leaves the target without an address: it is dropped
  // at the next processing and found again by a later browse.
  if (host.empty() || (flags & kDnsServiceFlagsMoreComing) == 0) end_operation(*m, ref);
}

void tvlx_server_core_discovery_manager_addrinfo_reply(TvlxDnsServiceRef ref, uint32_t flags, uint32_t,
                                                       int32_t error, const char*, const void* address, uint32_t,
                                                       void* context) {
  __DISCOVERY_MANAGER* m = t_replying_manager;
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"discovery_manager is NULL");
    return;
  }
  bool failed = false;
  {
    boost::lock_guard<boost::mutex> guard(m->lock);
    bool listed = false;
    __DISCOVERY_TARGET* target = operation_target_locked(*m, ref, context, __func__, listed);
    if (!listed) return;  // ended already
    failed = target == nullptr;
    if (target != nullptr && error != kDnsServiceErrNoError) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"address reply error: %d", error);
      failed = true;
    }
    uint32_t ipv4 = 0;
    // Only an IPv4 answer is an address the Wi-Fi route can use.
    if (!failed && tvlx::platform::dns_sd_ipv4_address(address, ipv4) && ipv4 != 0) target->service_address = ipv4;
  }
  if (failed || (flags & kDnsServiceFlagsMoreComing) == 0) end_operation(*m, ref);
}

void tvlx_server_core_discovery_manager_start_result_thread(const DiscoveryManagerPtr& m) {
  m->result_run = 1;
  m->result_thread = tvlx_server_core_worker_start([m] { process_result_thread(m); });
  if (!m->result_thread) m->result_run = 0;
}

bool tvlx_server_core_discovery_manager_stop_result_thread(const DiscoveryManagerPtr& m) {
  m->result_run = 0;
  if (!tvlx_server_core_worker_stop(m->result_thread, std::chrono::seconds(2))) return false;
  m->result_thread.reset();
  return true;
}
