// Wi-Fi discovery: the manager that browses DNS-SD for the tablet app's
// service on every lookup pass, resolves each instance to an IPv4 address
// and hands new addresses to the connection manager as Wi-Fi tablets (and
// takes away those whose service went). Threads: the lookup thread (one
// pass every 3 s while no tablet is connected over Wi-Fi) and, per pass,
// the result thread that runs every DNS-SD reply.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "server_core/connection/worker_threads.h"
#include "server_core/transport/wifi/dns_sd_functions.h"

struct __DISCOVERY_MANAGER;

enum : uint32_t {
  TVLX_LOOKUP_STATE_RUNNING = 1,
  TVLX_LOOKUP_STATE_PAUSED = 2,
  TVLX_BROWSE_STATE_RUNNING = 1,
  TVLX_BROWSE_STATE_COMPLETE = 2,
  // A target's state: new, else the generation (0 or 1) of the last browse that saw it.
  TVLX_DISCOVERY_TARGET_NEW = 2,
};

// One service instance.
struct __DISCOVERY_TARGET {
  uint32_t state = TVLX_DISCOVERY_TARGET_NEW;
  __DISCOVERY_MANAGER* manager = nullptr;
  std::string domain;
  uint32_t interface_index = 0;
  std::string name;
  std::string host;
  uint16_t port = 0;             // network byte order
  uint32_t service_address = 0;  // IPv4, network byte order; 0 until known
};

// A DNS-SD operation in progress: its descriptor, and for a resolve or an
// address lookup the instance it is for (its replies find the target by
// this name, so a target forgotten meanwhile is never touched).
struct TvlxServiceRefEntry {
  int socket = -1;
  std::string target_name;
};

struct __DISCOVERY_MANAGER {
  std::atomic<uint32_t> generation{0};
  TvlxWorkerPtr lookup_thread;
  std::atomic<uint32_t> lookup_state{0};
  std::atomic<uint32_t> browse_state{0};
  TvlxWorkerPtr result_thread;  // lookup thread and clean-up only
  std::atomic<uint32_t> result_run{0};
  // Under `lock`: the result thread's replies, the lookup thread's pass and
  // a resume (from any thread) meet here. No DNS-SD call and no call into
  // the connection manager is made while it is held.
  boost::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<__DISCOVERY_TARGET>> targets;
  std::unordered_map<TvlxDnsServiceRef, TvlxServiceRefEntry> service_refs;
};

using DiscoveryManagerPtr = std::shared_ptr<__DISCOVERY_MANAGER>;

// The DNS-SD service type of the tablet app.
constexpr const char* TVLX_DISCOVERY_SERVICE_TYPE = "_tvlna_vido._tcp";

int tvlx_server_core_discovery_manager_init();
void tvlx_server_core_discovery_manager_cleanup();

void tvlx_server_core_discovery_manager_start_lookup_thread(const DiscoveryManagerPtr& manager);
void tvlx_server_core_discovery_manager_stop_lookup_thread(const DiscoveryManagerPtr& manager);
// Paused while a tablet changes its pairing over USB; resumed (forgetting
// every instance seen, without taking their tablets away) when a USB route
// completes its connection.
void tvlx_server_core_discovery_manager_pause_lookup_thread();
void tvlx_server_core_discovery_manager_resume_lookup_thread();

// Ends every DNS-SD operation of the manager.
void tvlx_server_core_discovery_manager_clear_serviceref(__DISCOVERY_MANAGER& manager);
void tvlx_server_core_discovery_manager_clear_targets(__DISCOVERY_MANAGER& manager);
// Turns new resolved instances into tablets and takes away those the last
// browse did not see; only while the lookup runs.
void tvlx_server_core_discovery_manager_process_targets(__DISCOVERY_MANAGER& manager);
