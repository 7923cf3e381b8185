// One browse of the discovery and the replies it brings: browse, resolve
// and address lookup, all run on the pass's result thread.
#pragma once

#include <cstdint>

#include "server_core/transport/wifi/discovery_manager.h"

// Starts the browse for the tablet app's service; a failure goes to the
// agent as alert A0020002.
void tvlx_server_core_discovery_manager_service_browse(const DiscoveryManagerPtr& manager);

void tvlx_server_core_discovery_manager_browse_reply(TvlxDnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                                     int32_t error, const char* name, const char* type,
                                                     const char* domain, void* context);
void tvlx_server_core_discovery_manager_resolve_reply(TvlxDnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                                      int32_t error, const char* full_name, const char* host_target,
                                                      uint16_t port, uint16_t txt_length, const unsigned char* txt,
                                                      void* context);
void tvlx_server_core_discovery_manager_addrinfo_reply(TvlxDnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                                       int32_t error, const char* host_name, const void* address,
                                                       uint32_t ttl, void* context);

// The result thread of a pass: runs the replies until every operation has
// ended (then processes the targets) or it is asked to stop.
void tvlx_server_core_discovery_manager_start_result_thread(const DiscoveryManagerPtr& manager);
// Asks it to stop and waits up to 2 s; false when it is still running.
bool tvlx_server_core_discovery_manager_stop_result_thread(const DiscoveryManagerPtr& manager);
