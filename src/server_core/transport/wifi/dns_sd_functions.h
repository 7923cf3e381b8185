// The six DNS-SD functions of the discovery, each looked up by name in the
// DNS-SD library on first use and kept. The library is loaded when the
// discovery starts. Without the library or the function the calls fail as
// a machine without the DNS-SD service answers: -1 for the descriptor,
// nothing for the release, kDNSServiceErr_ServiceNotRunning for the rest.
#pragma once

#include <cstdint>

#include "platform/net/dns_sd_library.h"

using TvlxDnsServiceRef = tvlx::platform::DnsServiceRef;

// Loads the library unless it is loaded; false when it is missing.
bool tvlx_server_core_dns_sd_load();

int tvlx_server_core_dns_service_ref_sock_fd(TvlxDnsServiceRef ref);
int32_t tvlx_server_core_dns_service_process_result(TvlxDnsServiceRef ref);
void tvlx_server_core_dns_service_ref_deallocate(TvlxDnsServiceRef ref);
int32_t tvlx_server_core_dns_service_browse(TvlxDnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                            const char* type, const char* domain,
                                            tvlx::platform::DnsServiceBrowseReply reply, void* context);
int32_t tvlx_server_core_dns_service_resolve(TvlxDnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                             const char* name, const char* type, const char* domain,
                                             tvlx::platform::DnsServiceResolveReply reply, void* context);
int32_t tvlx_server_core_dns_service_get_addr_info(TvlxDnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                                   uint32_t protocol, const char* host_name,
                                                   tvlx::platform::DnsServiceGetAddrInfoReply reply, void* context);
