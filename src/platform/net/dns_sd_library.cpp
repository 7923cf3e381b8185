/*
 * Puts a thin layer over a DNS service discovery library loaded at run time, so that callers get
 * browse, address lookup and deallocate functions with the signatures they expect. Loading fills a
 * shared function table, and the symbol lookup then hands out this layer's functions in place of
 * three of the library's names. Address lookup is built on the library's record query, with each
 * raw A or AAAA record turned into a socket address. Each reference made here is entered in a map
 * that leads a reply back to the caller's function and context. One mutex guards both the table
 * and the map, and loading has to come before lookup.
 */
#include "platform/net/dns_sd_library.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tvlx::platform {
namespace {

constexpr const char* kDefaultLibrary = "libdns_sd.so.1";
constexpr uint16_t kRecordTypeA = 1;
constexpr uint16_t kRecordTypeAAAA = 28;
constexpr uint16_t kRecordClassIN = 1;

using QueryRecordReply = void (*)(DnsServiceRef ref, uint32_t flags, uint32_t interface_index,
                                  DnsServiceErrorType error, const char* full_name, uint16_t rr_type,
                                  uint16_t rr_class, uint16_t rd_length, const void* rdata, uint32_t ttl,
                                  void* context);
using QueryRecordFunction = DnsServiceErrorType (*)(DnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                                    const char* full_name, uint16_t rr_type, uint16_t rr_class,
                                                    QueryRecordReply reply, void* context);

// The library's own functions that this layer builds on.
struct LibraryFunctions {
  LibraryHandle handle = nullptr;
  DnsServiceBrowseFunction browse = nullptr;
  QueryRecordFunction query_record = nullptr;
  DnsServiceRefDeallocateFunction deallocate = nullptr;
};

// What a reference made here answers to. Replies find it by their
// reference, never through a context pointer, so a reply that the library
// still delivers after the caller let the reference go finds nothing.
struct Caller {
  // One of the two reply pointers is set, by the function that made the reference. The other stays
  // null, which holds because browse and get_addr_info each register their own reply function with
  // the library.
  DnsServiceBrowseReply browse_reply = nullptr;
  DnsServiceGetAddrInfoReply addr_reply = nullptr;
  void* context = nullptr;
};

// Held just for copying or changing the two globals, not across calls into the library or to a
// caller's reply. The mutex is not recursive, so a reply that deallocates its own reference would
// otherwise deadlock.
std::mutex g_lock;
LibraryFunctions g_library;                // under g_lock
std::map<DnsServiceRef, Caller> g_callers;  // under g_lock

LibraryFunctions library_functions() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_library;
}

// Copies the entry out, so the caller's reply can run after the lock is released and even after
// the entry is erased.
bool find_caller(DnsServiceRef ref, Caller& caller) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = g_callers.find(ref);
  if (it == g_callers.end()) return false;
  caller = it->second;
  return true;
}

// Assignment replaces an entry left under the same reference value, where insert would keep the
// old one.
void add_caller(DnsServiceRef ref, const Caller& caller) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_callers[ref] = caller;
}

void browse_reply(DnsServiceRef ref, uint32_t flags, uint32_t interface_index, DnsServiceErrorType error,
                  const char* name, const char* type, const char* domain, void*) {
  Caller caller;
  if (!find_caller(ref, caller)) return;
  if (error == kDnsServiceErrNoError) flags |= kDnsServiceFlagsMoreComing;
  caller.browse_reply(ref, flags, interface_index, error, name, type, domain, caller.context);
}

// The caller's reference is written only on success. The context passed to the library is null
// because the reply function finds its target through the map.
DnsServiceErrorType browse(DnsServiceRef* ref, uint32_t flags, uint32_t interface_index, const char* type,
                           const char* domain, DnsServiceBrowseReply reply, void* context) {
  const LibraryFunctions library = library_functions();
  if (library.browse == nullptr) return kDnsServiceErrServiceNotRunning;
  if (ref == nullptr || type == nullptr || reply == nullptr) return kDnsServiceErrBadParam;
  DnsServiceRef made = nullptr;
  // The library wants a domain; none means the default one.
  const DnsServiceErrorType error =
      library.browse(&made, flags, interface_index, type, domain != nullptr ? domain : "", browse_reply, nullptr);
  if (error != kDnsServiceErrNoError) return error;
  add_caller(made, Caller{reply, nullptr, context});
  *ref = made;
  return kDnsServiceErrNoError;
}

// Turns one record into a socket address with port zero. The address lives on this function's
// stack, so the receiver must copy it before returning. An error is passed on with a null address.
void address_reply(DnsServiceRef ref, uint32_t flags, uint32_t interface_index, DnsServiceErrorType error,
                   const char* full_name, uint16_t rr_type, uint16_t, uint16_t rd_length, const void* rdata,
                   uint32_t ttl, void*) {
  Caller caller;
  if (!find_caller(ref, caller)) return;
  if (error != kDnsServiceErrNoError) {
    caller.addr_reply(ref, flags, interface_index, error, full_name, nullptr, ttl, caller.context);
    return;
  }
  // The length must match the type exactly before the copy: 4 bytes for A, 16 for AAAA. The record
  // data is already in network order and is copied unchanged.
  if (rr_type == kRecordTypeA && rd_length == 4 && rdata != nullptr) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, rdata, 4);
    caller.addr_reply(ref, flags, interface_index, error, full_name, &address, ttl, caller.context);
  } else if (rr_type == kRecordTypeAAAA && rd_length == 16 && rdata != nullptr) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // A link-local IPv6 address can be reached only with its interface, so the index the reply
    // came in on becomes the scope.
    address.sin6_scope_id = interface_index;
    std::memcpy(&address.sin6_addr, rdata, 16);
    caller.addr_reply(ref, flags, interface_index, error, full_name, &address, ttl, caller.context);
  }
  // Any other record is not an address: nothing to hand on.
}

DnsServiceErrorType get_addr_info(DnsServiceRef* ref, uint32_t flags, uint32_t interface_index, uint32_t protocol,
                                  const char* host_name, DnsServiceGetAddrInfoReply reply, void* context) {
  const LibraryFunctions library = library_functions();
  if (library.query_record == nullptr) return kDnsServiceErrServiceNotRunning;
  if (ref == nullptr || host_name == nullptr || reply == nullptr) return kDnsServiceErrBadParam;
  uint16_t rr_type = 0;
  // The protocol is compared as a whole value, so a request that combines both families matches
  // neither test and is refused as unsupported.
  if (protocol == kDnsServiceProtocolIPv4) rr_type = kRecordTypeA;
  else if (protocol == kDnsServiceProtocolIPv6) rr_type = kRecordTypeAAAA;
  else return kDnsServiceErrUnsupported;  // one family per lookup
  // The library takes no flags here; the timeout is the caller's to keep.
  (void)flags;
  DnsServiceRef made = nullptr;
  const DnsServiceErrorType error =
      library.query_record(&made, 0, interface_index, host_name, rr_type, kRecordClassIN, address_reply, nullptr);
  if (error != kDnsServiceErrNoError) return error;
  add_caller(made, Caller{nullptr, reply, context});
  *ref = made;
  return kDnsServiceErrNoError;
}

void deallocate(DnsServiceRef ref) {
  const LibraryFunctions library = library_functions();
  if (library.deallocate == nullptr || ref == nullptr) return;
  {
    // The entry goes before the library frees the reference. In the reverse order another thread
    // could be given the same pointer value for a new reference and have its fresh entry erased
    // here.
    std::lock_guard<std::mutex> guard(g_lock);
    g_callers.erase(ref);
  }
  library.deallocate(ref);
}

}  // namespace

LibraryHandle load_dns_sd_library() {
  const char* named = std::getenv("TVLX_DNS_SD_LIBRARY");
  // An unset or empty variable selects the default library name. If loading fails, the function
  // table keeps its previous content.
  LibraryHandle handle = load_library(named != nullptr && *named != '\0' ? named : kDefaultLibrary);
  if (handle == nullptr) return nullptr;
  LibraryFunctions functions;
  functions.handle = handle;
  functions.browse = reinterpret_cast<DnsServiceBrowseFunction>(find_symbol(handle, "DNSServiceBrowse"));
  functions.query_record = reinterpret_cast<QueryRecordFunction>(find_symbol(handle, "DNSServiceQueryRecord"));
  functions.deallocate = reinterpret_cast<DnsServiceRefDeallocateFunction>(find_symbol(handle, "DNSServiceRefDeallocate"));
  std::lock_guard<std::mutex> guard(g_lock);
  // The table is filled locally and published in one step, so other threads see either the old set
  // of functions or the whole new one.
  g_library = functions;
  return handle;
}

void* find_dns_sd_function(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return find_symbol(nullptr, name);
  const LibraryFunctions functions = library_functions();
  // Only the handle loaded last gets the replacements; names asked of other handles go straight to
  // the symbol lookup.
  if (library != functions.handle) return find_symbol(library, name);
  // Address lookup depends on the record query function being there, not on the library having an
  // address lookup of its own.
  if (std::strcmp(name, "DNSServiceGetAddrInfo") == 0)
    return functions.query_record != nullptr ? reinterpret_cast<void*>(&get_addr_info) : find_symbol(nullptr, name);
  if (std::strcmp(name, "DNSServiceBrowse") == 0)
    return functions.browse != nullptr ? reinterpret_cast<void*>(&browse) : find_symbol(nullptr, name);
  if (std::strcmp(name, "DNSServiceRefDeallocate") == 0)
    return functions.deallocate != nullptr ? reinterpret_cast<void*>(&deallocate) : find_symbol(nullptr, name);
  return find_symbol(library, name);
}

bool dns_sd_ipv4_address(const void* address, uint32_t& network_order) {
  if (address == nullptr) return false;
  sockaddr_storage storage{};
  // Only the family field is read first, because the full IPv4 size may be read only once the
  // family is known. Copying also avoids relying on the pointer's alignment. On false the output
  // is left untouched.
  std::memcpy(&storage, address, sizeof(sa_family_t));
  if (storage.ss_family != AF_INET) return false;
  sockaddr_in in{};
  std::memcpy(&in, address, sizeof(in));
  network_order = in.sin_addr.s_addr;
  return true;
}

}  // namespace tvlx::platform
