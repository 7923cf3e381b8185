/*
 * Forwards the discovery's DNS-SD calls to a library loaded at run time. Loading publishes one
 * library handle, and each wrapper then fetches its function through a cache that reads this
 * handle on every call. Until the handle is set, or when a name is not found, the wrapper answers
 * with its own failure value instead of calling.
 */
#include "server_core/transport/wifi/dns_sd_functions.h"

#include <atomic>

#include "common/log/logger.h"

namespace {

using namespace tvlx::platform;

std::atomic<LibraryHandle> g_library{nullptr};

// One cached function: looked up by name on first use; cleared (and not
// looked up) while no library is loaded.
template <typename Function>
class CachedFunction {
 public:
  // Keeps the pointer and not a copy, so the name must live as long as this object; the string
  // literals below do.
  explicit CachedFunction(const char* name) : name_(name) {}

  // Two threads may both find the cache empty and look the name up; both then store the result for
  // the same name. A failed lookup stores null, so the next call tries again.
  Function get() {
    const LibraryHandle library = g_library.load();
    if (library == nullptr) {
      function_.store(nullptr);
      return nullptr;
    }
    Function f = function_.load();
    if (f == nullptr) {
      // The compiler cannot check this cast: `Function` must match the library's real signature
      // and calling convention.
      f = reinterpret_cast<Function>(find_dns_sd_function(library, name_));
      function_.store(f);
    }
    return f;
  }

 private:
  const char* name_;
  std::atomic<Function> function_{nullptr};
};

// Each line pairs a function type with an exported name, and a mismatched pair would still
// compile.
CachedFunction<DnsServiceRefSockFDFunction> g_sock_fd("DNSServiceRefSockFD");
CachedFunction<DnsServiceProcessResultFunction> g_process_result("DNSServiceProcessResult");
CachedFunction<DnsServiceRefDeallocateFunction> g_deallocate("DNSServiceRefDeallocate");
CachedFunction<DnsServiceBrowseFunction> g_browse("DNSServiceBrowse");
CachedFunction<DnsServiceResolveFunction> g_resolve("DNSServiceResolve");
CachedFunction<DnsServiceGetAddrInfoFunction> g_get_addr_info("DNSServiceGetAddrInfo");

}  // namespace

// A failed load stores nothing, so a later call tries again.
bool tvlx_server_core_dns_sd_load() {
  if (g_library.load() != nullptr) return true;
  // The library stays loaded for the life of the process: its client
  // libraries keep process-wide state that does not survive an unload.
  const LibraryHandle library = load_dns_sd_library();
  if (library == nullptr) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"DNS-SD library not found (error %d)", last_library_error());
    return false;
  }
  g_library.store(library);
  return true;
}

int tvlx_server_core_dns_service_ref_sock_fd(TvlxDnsServiceRef ref) {
  const auto f = g_sock_fd.get();
  return f != nullptr ? f(ref) : -1;
}

// The library runs the reply callbacks inside this call, on the calling thread. Those replies take
// the manager's lock, so a caller already holding it would deadlock.
int32_t tvlx_server_core_dns_service_process_result(TvlxDnsServiceRef ref) {
  const auto f = g_process_result.get();
  return f != nullptr ? f(ref) : kDnsServiceErrServiceNotRunning;
}

// The reference must not be used after this call.
void tvlx_server_core_dns_service_ref_deallocate(TvlxDnsServiceRef ref) {
  if (const auto f = g_deallocate.get()) f(ref);
}

// Without the function `*ref` is left unwritten, so the caller must check the result before using
// it. The same holds for the resolve and the address lookup below.
int32_t tvlx_server_core_dns_service_browse(TvlxDnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                            const char* type, const char* domain, DnsServiceBrowseReply reply,
                                            void* context) {
  const auto f = g_browse.get();
  return f != nullptr ? f(ref, flags, interface_index, type, domain, reply, context) : kDnsServiceErrServiceNotRunning;
}

int32_t tvlx_server_core_dns_service_resolve(TvlxDnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                             const char* name, const char* type, const char* domain,
                                             DnsServiceResolveReply reply, void* context) {
  const auto f = g_resolve.get();
  return f != nullptr ? f(ref, flags, interface_index, name, type, domain, reply, context)
                      : kDnsServiceErrServiceNotRunning;
}

// `context` is handed on as a bare pointer, so what it points to must stay alive while replies can
// still arrive.
int32_t tvlx_server_core_dns_service_get_addr_info(TvlxDnsServiceRef* ref, uint32_t flags, uint32_t interface_index,
                                                   uint32_t protocol, const char* host_name,
                                                   DnsServiceGetAddrInfoReply reply, void* context) {
  const auto f = g_get_addr_info.get();
  return f != nullptr ? f(ref, flags, interface_index, protocol, host_name, reply, context)
                      : kDnsServiceErrServiceNotRunning;
}
