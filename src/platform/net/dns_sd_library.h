// The DNS-SD client library, in place of Bonjour's dnssd.dll: Avahi's
// Bonjour-compatible libdns_sd.so.1 (or the file TVLX_DNS_SD_LIBRARY
// names), loaded on demand and looked up by function name as the product
// does with GetProcAddress. Two things of the DNS-SD interface the library
// lacks are made here on top of it:
// - DNSServiceGetAddrInfo, on its record query (an A or AAAA query of the
//   host name, each answer handed on as a socket address). The query has
//   no time limit of its own (the timeout flag is dropped): the caller ends it.
// - Avahi never says that a browse's answers are all in (its compatibility
//   layer drops that event), so every answer of a browse comes marked
//   "more coming": a browse lasts until its caller ends it.
#pragma once

#include <cstdint>

#include "platform/process/dynamic_library.h"

namespace tvlx::platform {

// The DNS-SD types and constants the product uses, as the interface defines them.
struct DnsServiceOpaque;
using DnsServiceRef = DnsServiceOpaque*;
using DnsServiceErrorType = int32_t;

constexpr uint32_t kDnsServiceFlagsMoreComing = 0x1;
constexpr uint32_t kDnsServiceFlagsAdd = 0x2;
constexpr uint32_t kDnsServiceFlagsTimeout = 0x10000;
constexpr uint32_t kDnsServiceProtocolIPv4 = 0x01;
constexpr uint32_t kDnsServiceProtocolIPv6 = 0x02;
constexpr DnsServiceErrorType kDnsServiceErrNoError = 0;
constexpr DnsServiceErrorType kDnsServiceErrUnknown = -65537;
constexpr DnsServiceErrorType kDnsServiceErrNoMemory = -65539;
constexpr DnsServiceErrorType kDnsServiceErrBadParam = -65540;
constexpr DnsServiceErrorType kDnsServiceErrUnsupported = -65544;
constexpr DnsServiceErrorType kDnsServiceErrServiceNotRunning = -65563;

using DnsServiceBrowseReply = void (*)(DnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                       DnsServiceErrorType error, const char* name, const char* type,
                                       const char* domain, void* context);
using DnsServiceResolveReply = void (*)(DnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                        DnsServiceErrorType error, const char* full_name, const char* host_target,
                                        uint16_t port, uint16_t txt_length, const unsigned char* txt, void* context);
// `address` is a socket address (sockaddr) of the family it names, or null.
using DnsServiceGetAddrInfoReply = void (*)(DnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                            DnsServiceErrorType error, const char* host_name, const void* address,
                                            uint32_t ttl, void* context);

using DnsServiceRefSockFDFunction = int (*)(DnsServiceRef ref);
using DnsServiceProcessResultFunction = DnsServiceErrorType (*)(DnsServiceRef ref);
using DnsServiceRefDeallocateFunction = void (*)(DnsServiceRef ref);
using DnsServiceBrowseFunction = DnsServiceErrorType (*)(DnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                                         const char* type, const char* domain,
                                                         DnsServiceBrowseReply reply, void* context);
using DnsServiceResolveFunction = DnsServiceErrorType (*)(DnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                                          const char* name, const char* type, const char* domain,
                                                          DnsServiceResolveReply reply, void* context);
using DnsServiceGetAddrInfoFunction = DnsServiceErrorType (*)(DnsServiceRef* ref, uint32_t flags,
                                                              uint32_t interface_index, uint32_t protocol,
                                                              const char* host_name, DnsServiceGetAddrInfoReply reply,
                                                              void* context);

// Loads the library; null when it is missing (last_library_error() says why).
LibraryHandle load_dns_sd_library();
// A DNS-SD function of the loaded library by its interface name, or null.
// DNSServiceGetAddrInfo, DNSServiceBrowse and DNSServiceRefDeallocate come
// from this layer (see above), the others from the library itself.
void* find_dns_sd_function(LibraryHandle library, const char* name);

// The IPv4 address of a socket address in network byte order; false when
// there is none or it is of another family.
bool dns_sd_ipv4_address(const void* address, uint32_t& network_order);

}  // namespace tvlx::platform
