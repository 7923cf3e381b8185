// The WDF calls of the display driver's framework: the driver and device
// objects, device interfaces, typed contexts, and requests with their
// buffers, completion and cancellation.
#include <algorithm>
#include <utility>

#include "platform/devices/host_paths.h"
#include "platform/host/idd_state.h"

namespace tvlx::host::idd_objects {

NtStatus wdf_driver_create(const WDF_DRIVER_CONFIG* config, const WDF_OBJECT_ATTRIBUTES* attributes,
                           WDFDRIVER* out) {
  IddState* state = loading_driver();
  if (state == nullptr) host_misuse("WdfDriverCreate", "called outside DriverEntry");
  if (state->driver) host_misuse("WdfDriverCreate", "called twice");
  // The size must match exactly, since the whole structure is copied below.
  if (config == nullptr || config->Size != sizeof(WDF_DRIVER_CONFIG) || config->EvtDriverDeviceAdd == nullptr)
    return STATUS_INVALID_PARAMETER;
  auto driver = std::make_shared<DriverObject>();
  // Attributes are checked before the object is registered or stored, so a refusal leaves the
  // state without a driver and a later call is not taken for a second one.
  if (!attach_context(*driver, attributes)) return STATUS_INVALID_PARAMETER;
  driver->state = state;
  driver->config = *config;
  register_object(driver);
  state->driver = driver;
  if (out != nullptr) *out = driver.get();
  return STATUS_SUCCESS;
}

void wdf_set_pnp_power(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  if (init == nullptr || init->state == nullptr)
    host_misuse("WdfDeviceInitSetPnpPowerEventCallbacks", "not the device-add callback's WDFDEVICE_INIT");
  // There is no status to return, so a structure of another size is dropped and the callbacks set
  // earlier stay.
  if (callbacks == nullptr || callbacks->Size != sizeof(WDF_PNPPOWER_EVENT_CALLBACKS)) return;
  init->pnp = *callbacks;
}

NtStatus wdf_device_create(PWDFDEVICE_INIT* init, const WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* out) {
  // A successful create sets the caller's pointer to null, which is how an init used a second time
  // is caught here.
  if (init == nullptr || *init == nullptr || (*init)->state == nullptr)
    host_misuse("WdfDeviceCreate", "not the device-add callback's WDFDEVICE_INIT (or one already used)");
  if (out == nullptr) return STATUS_INVALID_PARAMETER;
  IddState* state = (*init)->state;
  // The class extension must have its configuration before the device exists.
  if (!(*init)->idd_configured || state->device) return STATUS_INVALID_PARAMETER;
  auto device = std::make_shared<DeviceObject>();
  if (!attach_context(*device, attributes)) return STATUS_INVALID_PARAMETER;
  device->state = state;
  // The init carries the callbacks from the configuration calls to this point; the device takes
  // its own copies, so a change to the init afterwards has no effect on it.
  device->pnp = (*init)->pnp;
  device->idd = (*init)->idd;
  register_object(device);
  state->device = device;
  *init = nullptr;
  *out = device.get();
  return STATUS_SUCCESS;
}

NtStatus wdf_create_interface(WDFDEVICE handle, const Guid* interface_class) {
  auto device = require<DeviceObject>(handle, WdfObject::Kind::device, "WdfDeviceCreateDeviceInterface");
  if (interface_class == nullptr) return STATUS_INVALID_PARAMETER;
  // Creating the same interface class again succeeds without a second endpoint, so there is at
  // most one entry per class.
  for (const auto& entry : device->interfaces)
    if (entry.guid == *interface_class) return STATUS_SUCCESS;
  IddState* state = device->state;
  const std::string path = interface_socket_path(state->services.root, *interface_class, state->instance_id);
  // Refused now, while the driver can still get a status; the call that starts listening returns
  // nothing. Creating the interface does not start listening, which waits for
  // wdf_set_interface_state.
  if (!platform::fits_socket_path(path)) {
    host_report(platform::socket_path_too_long(path));
    return platform::STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // The endpoint serves its handles through the hosted driver.
  device->interfaces.push_back({*interface_class, std::make_unique<Endpoint>(path, state->target)});
  return STATUS_SUCCESS;
}

void wdf_set_interface_state(WDFDEVICE handle, const Guid* interface_class, bool enabled) {
  auto device = require<DeviceObject>(handle, WdfObject::Kind::device, "WdfDeviceSetDeviceInterfaceState");
  if (interface_class == nullptr) return;
  // A class the device did not create matches no entry, and the call then changes nothing.
  for (auto& entry : device->interfaces) {
    if (!(entry.guid == *interface_class)) continue;
    if (enabled) {
      platform::create_private_folder(platform::host_interface_folder(device->state->services.root, entry.guid));
      // The driver cannot be told of a failure through a void call, so it goes to the trace.
      if (!entry.endpoint->start_listening()) host_trace("cannot listen on " + entry.endpoint->path());
    } else {
      entry.endpoint->stop_listening();
    }
  }
}

void* wdf_get_typed_context(WDFOBJECT handle, const WDF_OBJECT_CONTEXT_TYPE_INFO* type) {
  const auto object = find_object(handle);
  if (!object) host_misuse("WdfObjectGetTypedContext", "the handle is not a live object");
  if (type == nullptr) host_misuse("WdfObjectGetTypedContext", "no context type given");
  // Types are compared by address, not by name: two type infos with the same ContextName still
  // count as different.
  if (object->context_type != type) {
    const char* has = object->context_type != nullptr ? object->context_type->ContextName : "no context";
    host_misuse("WdfObjectGetTypedContext", std::string("the ") + kind_name(object->kind) + " has " + has +
                                                ", asked for " + (type->ContextName ? type->ContextName : "?"));
  }
  // The memory belongs to the object and is freed in its destructor, so the pointer is good no
  // longer than the object.
  return object->context;
}

void wdf_object_delete(WDFOBJECT handle) {
  const auto object = find_object(handle);
  if (!object) host_misuse("WdfObjectDelete", "the handle is not a live object (deleted twice?)");
  // Of the objects a display driver holds only swap chains are its to delete.
  if (object->kind != WdfObject::Kind::swap_chain)
    host_misuse("WdfObjectDelete", std::string("a ") + kind_name(object->kind) + " belongs to the framework");
  destroy_object(handle);
}

namespace {

NtStatus retrieve_buffer(WDFREQUEST handle, size_t minimum, void** buffer, size_t* length, bool input,
                         const char* call) {
  // Because input and output share the buffer, a driver must have read its input before it writes
  // output over it.
  auto request = require<RequestObject>(handle, WdfObject::Kind::request, call);
  if (buffer == nullptr) return STATUS_INVALID_PARAMETER;
  // METHOD_BUFFERED: input and output are the same system buffer.
  const size_t size = input ? request->io->input_length() : request->io->output_length();
  // An empty buffer is refused even for a minimum of 0. With a minimum of 8, a length of 4 fails
  // and a length of 12 succeeds, reporting 12 rather than 8.
  if (size == 0 || size < minimum) return STATUS_BUFFER_TOO_SMALL;
  *buffer = request->io->buffer().data();
  if (length != nullptr) *length = size;
  return STATUS_SUCCESS;
}

}  // namespace

NtStatus wdf_input_buffer(WDFREQUEST r, size_t minimum, void** buffer, size_t* length) {
  return retrieve_buffer(r, minimum, buffer, length, true, "WdfRequestRetrieveInputBuffer");
}

NtStatus wdf_output_buffer(WDFREQUEST r, size_t minimum, void** buffer, size_t* length) {
  return retrieve_buffer(r, minimum, buffer, length, false, "WdfRequestRetrieveOutputBuffer");
}

void wdf_complete_with_information(WDFREQUEST handle, NtStatus status, size_t information) {
  const char* call = "WdfRequestComplete";
  // This reference keeps the request, and the io it holds, alive after destroy_object has dropped
  // the handle.
  auto request = require<RequestObject>(handle, WdfObject::Kind::request, call);
  {
    // The lock covers just this check and is released before destroy_object, so the driver's
    // cleanup callback does not run under it.
    std::lock_guard lock(request->lock);
    if (request->cancel != nullptr) host_misuse(call, "the request is still cancelable (unmark it first)");
  }
  // The handle is forgotten before the reply leaves, so a caller that has its answer cannot find
  // the request still registered.
  destroy_object(handle);
  // Clamped before the cast, because a plain cast would wrap: 0x100000001 would become 1.
  if (!request->io->complete(status, static_cast<uint32_t>(std::min<size_t>(information, UINT32_MAX))))
    host_misuse(call, "the request was completed twice");
}

void wdf_complete(WDFREQUEST handle, NtStatus status) { wdf_complete_with_information(handle, status, 0); }

NtStatus wdf_mark_cancelable(WDFREQUEST handle, PFN_WDF_REQUEST_CANCEL cancel) {
  const char* call = "WdfRequestMarkCancelableEx";
  auto request = require<RequestObject>(handle, WdfObject::Kind::request, call);
  if (cancel == nullptr) host_misuse(call, "no cancel callback");
  std::lock_guard lock(request->lock);
  if (request->cancel != nullptr) host_misuse(call, "the request is already cancelable");
  // The caller gave up before the mark. The callback is not stored and will not run, so completing
  // the request stays with the driver.
  if (request->cancelled) return STATUS_CANCELLED;
  request->cancel = cancel;
  return STATUS_SUCCESS;
}

NtStatus wdf_unmark_cancelable(WDFREQUEST handle) {
  const char* call = "WdfRequestUnmarkCancelable";
  auto request = require<RequestObject>(handle, WdfObject::Kind::request, call);
  std::lock_guard lock(request->lock);
  // Success gives the request back to the driver, which may now complete it. The check and the
  // reset share one hold of the lock with cancel_request's exchange, so just one side gets the
  // callback.
  if (request->cancel != nullptr) {
    request->cancel = nullptr;
    return STATUS_SUCCESS;
  }
  // Its cancel callback has it (or had it): that callback completes it.
  if (request->cancelled) return STATUS_CANCELLED;
  host_misuse(call, "the request was never marked cancelable");
}

void cancel_request(const std::shared_ptr<RequestObject>& request) {
  PFN_WDF_REQUEST_CANCEL cancel = nullptr;
  {
    std::lock_guard lock(request->lock);
    if (request->cancelled) return;
    // Set even when no callback is stored, so that a later wdf_mark_cancelable learns of the
    // cancel. A repeated cancel returns above.
    request->cancelled = true;
    cancel = std::exchange(request->cancel, nullptr);
  }
  // Called with the lock released: the callback may complete the request, which takes the same
  // lock, and a std::mutex locked twice by one thread deadlocks.
  if (cancel != nullptr) cancel(request.get());
}

}  // namespace tvlx::host::idd_objects
