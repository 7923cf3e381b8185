/*
 * Keeps the process-wide registry that turns the raw handles a driver holds into owned objects. A
 * handle is valid from register_object until destroy_object erases it, and lookups return shared
 * references, so an object in use survives its removal. One lock guards the map and is released
 * before a driver callback runs, since callbacks may come back for a lookup.
 */
#include "platform/host/idd_objects.h"

#include <cstdio>
#include <cstring>

#include "platform/host/host_services.h"

namespace tvlx::host::idd_objects {
namespace {

std::mutex g_objects_lock;
std::map<WdfObject*, std::shared_ptr<WdfObject>>& objects() {
  // Allocated once and not freed, so handles can still be looked up while other static objects are
  // destroyed at exit.
  static auto* map = new std::map<WdfObject*, std::shared_ptr<WdfObject>>;
  return *map;
}

std::string handle_text(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

}  // namespace

const char* kind_name(WdfObject::Kind kind) {
  switch (kind) {
    case WdfObject::Kind::driver: return "WDFDRIVER";
    case WdfObject::Kind::device: return "WDFDEVICE";
    case WdfObject::Kind::request: return "WDFREQUEST";
    case WdfObject::Kind::adapter: return "IDDCX_ADAPTER";
    case WdfObject::Kind::monitor: return "IDDCX_MONITOR";
    case WdfObject::Kind::swap_chain: return "IDDCX_SWAPCHAIN";
  }
  return "object";
}

void misuse_of_handle(const char* call, WdfObject* handle, WdfObject::Kind wanted) {
  const auto object = find_object(handle);
  if (!object)
    host_misuse(call, std::string("handle ") + handle_text(handle) + " is not a live " + kind_name(wanted) +
                          " (deleted, completed or never created)");
  // Reads object, so it counts on host_misuse not returning for a dead handle above.
  host_misuse(call, std::string("handle ") + handle_text(handle) + " is a " + kind_name(object->kind) + ", not a " +
                        kind_name(wanted));
}

void register_object(const std::shared_ptr<WdfObject>& object) {
  std::lock_guard lock(g_objects_lock);
  objects()[object.get()] = object;
}

std::shared_ptr<WdfObject> find_object(WdfObject* handle) {
  std::lock_guard lock(g_objects_lock);
  const auto it = objects().find(handle);
  return it == objects().end() ? nullptr : it->second;
}

// Returns a copy of the references, so callers can destroy requests while walking the list.
std::vector<std::shared_ptr<RequestObject>> requests_of(const IddState* state) {
  std::vector<std::shared_ptr<RequestObject>> requests;
  std::lock_guard lock(g_objects_lock);
  for (auto& [handle, object] : objects())
    if (object->state == state && object->kind == WdfObject::Kind::request)
      requests.push_back(std::static_pointer_cast<RequestObject>(object));
  return requests;
}

bool attach_context(WdfObject& object, const WDF_OBJECT_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return true;
  if (attributes->Size != sizeof(WDF_OBJECT_ATTRIBUTES)) return false;
  if (const WDF_OBJECT_CONTEXT_TYPE_INFO* type = attributes->ContextTypeInfo) {
    if (type->Size != sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO) || type->ContextSize == 0 ||
        type->ContextSize > (1u << 20))
      return false;
    // Zeroed memory of 1 byte up to 1 MiB (1u << 20). The 16-byte alignment must match the aligned
    // delete in WdfObject's destructor.
    object.context = ::operator new(type->ContextSize, std::align_val_t{16});
    std::memset(object.context, 0, type->ContextSize);
    object.context_type = type;
  }
  object.cleanup = attributes->EvtCleanupCallback;
  object.destroy = attributes->EvtDestroyCallback;
  return true;
}

void destroy_object(WdfObject* handle) {
  const auto object = find_object(handle);
  if (!object) return;
  // Runs while the handle is still registered, so the callback can use it in framework calls. The
  // destroy callback comes after the removal, with the context still in memory through the local
  // reference.
  if (object->cleanup) object->cleanup(handle);
  {
    std::lock_guard lock(g_objects_lock);
    objects().erase(handle);
  }
  if (object->destroy) object->destroy(handle);
}

}  // namespace tvlx::host::idd_objects
