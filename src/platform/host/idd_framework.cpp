// The framework table of the host's IddCx side, with its smallest calls:
// the multimedia class scheduler, GUIDs and tracing.
#include "platform/host/idd_state.h"

namespace tvlx::host::idd_objects {
namespace {

// Kept per thread because the driver's entry runs on the thread that called start(), so hosts
// loading on different threads do not see each other's state.
thread_local IddState* t_loading = nullptr;

// Only the address matters: it is the handle av_set_task gives out and the one value
// av_revert_task accepts.
int g_task_token;
void* av_set_task(const char16_t* task, uint32_t* index) {
  if (task == nullptr || index == nullptr) return nullptr;
  *index = 1;
  return &g_task_token;
}
bool av_revert_task(void* task) { return task == &g_task_token; }

HRESULT co_create_guid(Guid* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  *guid = platform::guid_create();
  return S_OK;
}

void trace(const char* text) {
  if (text != nullptr) host_trace(text);
}

// Filled by position, so the entries must stay in the member order of IDD_FRAMEWORK; the leading
// size tells a driver which table it was given.
const IDD_FRAMEWORK kFramework = {
    sizeof(IDD_FRAMEWORK),
    wdf_driver_create,
    wdf_set_pnp_power,
    wdf_device_create,
    wdf_create_interface,
    wdf_set_interface_state,
    wdf_get_typed_context,
    wdf_object_delete,
    wdf_input_buffer,
    wdf_output_buffer,
    wdf_complete,
    wdf_complete_with_information,
    wdf_mark_cancelable,
    wdf_unmark_cancelable,
    idd_device_init_config,
    idd_device_initialize,
    idd_adapter_init_async,
    idd_monitor_create,
    idd_monitor_arrival,
    idd_monitor_departure,
    idd_swap_chain_set_device,
    idd_release_and_acquire,
    idd_finished_processing,
    render_device_create,
    render_device_release,
    surface_release,
    create_event,
    set_event,
    close_event,
    wait_for_multiple,
    av_set_task,
    av_revert_task,
    co_create_guid,
    trace,
};

}  // namespace

// Called twice per load: with the state just before the entry runs, and with null right after it.
// The table is static, so a driver may keep the reference.
const IDD_FRAMEWORK& idd_framework(IddState* loading) {
  t_loading = loading;
  return kFramework;
}

IddState* loading_driver() { return t_loading; }

}  // namespace tvlx::host::idd_objects
