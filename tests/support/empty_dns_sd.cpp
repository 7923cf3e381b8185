// A DNS-SD library for tests that do not test the discovery: a network on
// which nothing is ever announced. Every operation starts and never
// answers (its descriptor never becomes readable), so the core's discovery
// runs its passes quietly, as on a network without tablets, wherever the
// tests run (with or without a DNS-SD daemon on the machine). TestFolders
// points TVLX_DNS_SD_LIBRARY here; the Wi-Fi tests use the real one.
#include <unistd.h>

#include <cstdint>

namespace {

struct Operation {
  int fds[2] = {-1, -1};
};

int32_t start(Operation** ref) {
  if (ref == nullptr) return -65540;  // bad parameter
  auto* op = new Operation;
  if (pipe(op->fds) != 0) {
    delete op;
    return -65537;  // unknown
  }
  *ref = op;
  return 0;
}

}  // namespace

#define TVLX_EXPORT extern "C" __attribute__((visibility("default")))

TVLX_EXPORT int DNSServiceRefSockFD(Operation* ref) { return ref != nullptr ? ref->fds[0] : -1; }

TVLX_EXPORT int32_t DNSServiceProcessResult(Operation*) { return 0; }

TVLX_EXPORT void DNSServiceRefDeallocate(Operation* ref) {
  if (ref == nullptr) return;
  close(ref->fds[0]);
  close(ref->fds[1]);
  delete ref;
}

TVLX_EXPORT int32_t DNSServiceBrowse(Operation** ref, uint32_t, uint32_t, const char*, const char*, void*, void*) {
  return start(ref);
}

TVLX_EXPORT int32_t DNSServiceResolve(Operation** ref, uint32_t, uint32_t, const char*, const char*, const char*,
                                      void*, void*) {
  return start(ref);
}

TVLX_EXPORT int32_t DNSServiceQueryRecord(Operation** ref, uint32_t, uint32_t, const char*, uint16_t, uint16_t,
                                          void*, void*) {
  return start(ref);
}
