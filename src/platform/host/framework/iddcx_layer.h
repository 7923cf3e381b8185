// The framework a user-mode indirect display driver module sees inside the
// platform host: the WDF and IddCx calls such a driver makes, and the
// callbacks it registers, in their usual shapes and record sizes. Nothing
// more: a call the display driver does not make is not here.
//
// A module exports DriverEntry (C linkage). The host calls it once with the
// framework table; the driver keeps the table and calls WdfDriverCreate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/guid.h"
#include "platform/devices/nt_status.h"

namespace tvlx::idd {

using platform::Guid;
using platform::NtStatus;
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Framework objects; the driver only holds their handles.
struct WdfObject;
using WDFOBJECT = WdfObject*;
using WDFDRIVER = WdfObject*;
using WDFDEVICE = WdfObject*;
using WDFREQUEST = WdfObject*;
using IDDCX_ADAPTER = WdfObject*;
using IDDCX_MONITOR = WdfObject*;
using IDDCX_SWAPCHAIN = WdfObject*;
struct WdfDeviceInit;
using PWDFDEVICE_INIT = WdfDeviceInit*;
struct HostEvent;
using HANDLE_EVENT = HostEvent*;
struct RenderDevice;  // stands for the Direct3D device on the render adapter
using RENDER_DEVICE = RenderDevice*;
struct Surface;  // an acquired swap-chain buffer
using SURFACE = Surface*;

struct IDD_FRAMEWORK;

struct LUID {
  uint32_t LowPart;
  int32_t HighPart;
};

#pragma pack(push, 8)

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);

// The type of an object's context. Each context type has one of these; the
// framework tells types apart by its address, so a context is only ever read
// as the type it was created with.
struct WDF_OBJECT_CONTEXT_TYPE_INFO {
  uint32_t Size;
  const char* ContextName;
  size_t ContextSize;
};

// Every object may carry one context of the driver's, zero-filled. The
// cleanup callback runs while the object and its context are still
// reachable; the context is freed after the destroy callback.
struct WDF_OBJECT_ATTRIBUTES {
  uint32_t Size;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtDestroyCallback;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* ContextTypeInfo;  // null: no context
};

// Declares a context type and its typed accessor, as WDF's macro of that
// name does: WdfObjectGet_<type>(framework, object).
#define WDF_DECLARE_CONTEXT_TYPE(type)                                                                  \
  inline constexpr ::tvlx::idd::WDF_OBJECT_CONTEXT_TYPE_INFO WDF_##type##_TYPE_INFO{                      \
      sizeof(::tvlx::idd::WDF_OBJECT_CONTEXT_TYPE_INFO), #type, sizeof(type)};                           \
  inline type* WdfObjectGet_##type(const ::tvlx::idd::IDD_FRAMEWORK* framework, ::tvlx::idd::WDFOBJECT o) { \
    return static_cast<type*>(framework->WdfObjectGetTypedContextWorker(o, &WDF_##type##_TYPE_INFO));     \
  }
#define WDF_TYPE_INFO(type) (&WDF_##type##_TYPE_INFO)

using PFN_WDF_REQUEST_CANCEL = void (*)(WDFREQUEST request);
using PFN_WDF_DRIVER_DEVICE_ADD = NtStatus (*)(WDFDRIVER driver, PWDFDEVICE_INIT init);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER driver);

struct WDF_DRIVER_CONFIG {
  uint32_t Size;
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
  PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
};

enum WDF_POWER_DEVICE_STATE : uint32_t { WdfPowerDeviceD0 = 1, WdfPowerDeviceD3 = 4 };

using PFN_WDF_DEVICE_D0_ENTRY = NtStatus (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous);
using PFN_WDF_DEVICE_D0_EXIT = NtStatus (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);

struct WDF_PNPPOWER_EVENT_CALLBACKS {
  uint32_t Size;
  PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
  PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
};

// --- display records ---------------------------------------------------

struct DISPLAYCONFIG_RATIONAL {
  uint32_t Numerator;
  uint32_t Denominator;
};
struct DISPLAYCONFIG_2DREGION {
  uint32_t cx;
  uint32_t cy;
};
struct DISPLAYCONFIG_VIDEO_SIGNAL_INFO {
  uint64_t pixelRate;
  DISPLAYCONFIG_RATIONAL hSyncFreq;
  DISPLAYCONFIG_RATIONAL vSyncFreq;
  DISPLAYCONFIG_2DREGION activeSize;
  DISPLAYCONFIG_2DREGION totalSize;
  uint32_t videoStandard : 16;
  uint32_t vSyncFreqDivider : 6;
  uint32_t reserved : 10;
  uint32_t scanLineOrdering;  // 1 progressive
};
static_assert(sizeof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO) == 48);

constexpr uint32_t DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE = 1;
constexpr uint32_t DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INDIRECT_WIRED = 16;

enum IDDCX_MONITOR_MODE_ORIGIN : uint32_t {
  IDDCX_MONITOR_MODE_ORIGIN_UNINITIALIZED = 0,
  IDDCX_MONITOR_MODE_ORIGIN_MONITORDESCRIPTOR = 1,
  IDDCX_MONITOR_MODE_ORIGIN_DRIVER = 2,
};

struct IDDCX_MONITOR_MODE {
  uint32_t Size;
  IDDCX_MONITOR_MODE_ORIGIN Origin;
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO MonitorVideoSignalInfo;
};
static_assert(sizeof(IDDCX_MONITOR_MODE) == 56);

struct IDDCX_TARGET_MODE {
  uint32_t Size;
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO TargetVideoSignalInfo;
  uint64_t RequiredBandwidth;
};
static_assert(sizeof(IDDCX_TARGET_MODE) == 64);
static_assert(offsetof(IDDCX_TARGET_MODE, TargetVideoSignalInfo) == 8);

enum IDDCX_MONITOR_DESCRIPTION_TYPE : uint32_t { IDDCX_MONITOR_DESCRIPTION_TYPE_EDID = 1 };

struct IDDCX_MONITOR_DESCRIPTION {
  uint32_t Size;
  IDDCX_MONITOR_DESCRIPTION_TYPE Type;
  uint32_t DataSize;
  const void* pData;
};
static_assert(sizeof(IDDCX_MONITOR_DESCRIPTION) == 24);

struct IDDCX_MONITOR_INFO {
  uint32_t Size;
  uint32_t MonitorType;  // DISPLAYCONFIG_OUTPUT_TECHNOLOGY_*
  uint32_t ConnectorIndex;
  IDDCX_MONITOR_DESCRIPTION MonitorDescription;
  Guid MonitorContainerId;
};
static_assert(sizeof(IDDCX_MONITOR_INFO) == 56);

struct IDDCX_ENDPOINT_VERSION {
  uint32_t Size;
  uint32_t MajorVer;
  uint32_t MinorVer;
  uint32_t Build;
  uint64_t SKU;
};
static_assert(sizeof(IDDCX_ENDPOINT_VERSION) == 24);

constexpr uint32_t IDDCX_TRANSMISSION_TYPE_OTHER = 3;
constexpr uint32_t IDDCX_FEATURE_IMPLEMENTATION_NONE = 1;
constexpr uint32_t IDDCX_ADAPTER_FLAGS_USE_SMALLEST_MODE = 1;

struct IDDCX_ENDPOINT_DIAGNOSTIC_INFO {
  uint32_t Size;
  uint32_t GammaSupport;
  uint32_t TransmissionType;
  const char16_t* pEndPointFriendlyName;
  const char16_t* pEndPointModelName;
  const char16_t* pEndPointManufacturerName;
  const IDDCX_ENDPOINT_VERSION* pHardwareVersion;
  const IDDCX_ENDPOINT_VERSION* pFirmwareVersion;
};
static_assert(sizeof(IDDCX_ENDPOINT_DIAGNOSTIC_INFO) == 56);

struct IDDCX_ADAPTER_CAPS {
  uint32_t Size;
  uint32_t Flags;
  uint64_t MaxDisplayPipelineRate;
  uint32_t MaxMonitorsSupported;
  IDDCX_ENDPOINT_DIAGNOSTIC_INFO EndPointDiagnostics;
  uint32_t StaticDesktopReencodeFrameCount;
};
static_assert(sizeof(IDDCX_ADAPTER_CAPS) == 88);

struct IDDCX_PATH {
  uint32_t Size;
  IDDCX_MONITOR MonitorObject;
  uint32_t Flags;  // 1: the path is active
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO TargetVideoSignalInfo;
};
constexpr uint32_t IDDCX_PATH_FLAGS_ACTIVE = 1;

struct IDDCX_METADATA {
  uint32_t Size;
  uint32_t PresentationFrameNumber;
  SURFACE pSurface;
};

// --- callback arguments ------------------------------------------------

struct IDARG_IN_ADAPTER_INIT_FINISHED {
  NtStatus AdapterInitStatus;
};
struct IDARG_IN_COMMITMODES {
  uint32_t PathCount;
  const IDDCX_PATH* pPaths;
};
struct IDARG_IN_PARSEMONITORDESCRIPTION {
  IDDCX_MONITOR_DESCRIPTION MonitorDescription;
  uint32_t MonitorModeBufferInputCount;
  IDDCX_MONITOR_MODE* pMonitorModes;
};
struct IDARG_OUT_PARSEMONITORDESCRIPTION {
  uint32_t MonitorModeBufferOutputCount;
  uint32_t PreferredMonitorModeIdx;
};
struct IDARG_IN_GETDEFAULTDESCRIPTIONMODES {
  uint32_t DefaultMonitorModeBufferInputCount;
  IDDCX_MONITOR_MODE* pDefaultMonitorModes;
};
struct IDARG_OUT_GETDEFAULTDESCRIPTIONMODES {
  uint32_t DefaultMonitorModeBufferOutputCount;
  uint32_t PreferredMonitorModeIdx;
};
struct IDARG_IN_QUERYTARGETMODES {
  IDDCX_MONITOR_DESCRIPTION MonitorDescription;
  uint32_t TargetModeBufferInputCount;
  IDDCX_TARGET_MODE* pTargetModes;
};
struct IDARG_OUT_QUERYTARGETMODES {
  uint32_t TargetModeBufferOutputCount;
};
struct IDARG_IN_SETSWAPCHAIN {
  IDDCX_SWAPCHAIN hSwapChain;
  HANDLE_EVENT hNextSurfaceAvailable;
  LUID RenderAdapterLuid;
};
struct IDARG_IN_ADAPTER_INIT {
  WDFDEVICE WdfDevice;
  const IDDCX_ADAPTER_CAPS* pCaps;
  const WDF_OBJECT_ATTRIBUTES* ObjectAttributes;
};
struct IDARG_OUT_ADAPTER_INIT {
  IDDCX_ADAPTER AdapterObject;
};
struct IDARG_IN_MONITORCREATE {
  const WDF_OBJECT_ATTRIBUTES* ObjectAttributes;
  const IDDCX_MONITOR_INFO* pMonitorInfo;
};
struct IDARG_OUT_MONITORCREATE {
  IDDCX_MONITOR MonitorObject;
};
struct IDARG_OUT_MONITORARRIVAL {
  LUID OsAdapterLuid;
  uint32_t OsTargetId;
};
struct IDARG_IN_SWAPCHAINSETDEVICE {
  RENDER_DEVICE pDevice;
};
struct IDARG_OUT_RELEASEANDACQUIREBUFFER {
  IDDCX_METADATA MetaData;
};

// --- the driver's callbacks --------------------------------------------

struct IDD_CX_CLIENT_CONFIG {
  uint32_t Size;
  void (*EvtIddCxDeviceIoControl)(WDFDEVICE device, WDFREQUEST request, size_t output_length,
                                  size_t input_length, uint32_t io_control_code);
  NtStatus (*EvtIddCxAdapterInitFinished)(IDDCX_ADAPTER adapter, const IDARG_IN_ADAPTER_INIT_FINISHED* in);
  NtStatus (*EvtIddCxAdapterCommitModes)(IDDCX_ADAPTER adapter, const IDARG_IN_COMMITMODES* in);
  NtStatus (*EvtIddCxParseMonitorDescription)(const IDARG_IN_PARSEMONITORDESCRIPTION* in,
                                              IDARG_OUT_PARSEMONITORDESCRIPTION* out);
  NtStatus (*EvtIddCxMonitorGetDefaultDescriptionModes)(IDDCX_MONITOR monitor,
                                                        const IDARG_IN_GETDEFAULTDESCRIPTIONMODES* in,
                                                        IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* out);
  NtStatus (*EvtIddCxMonitorQueryTargetModes)(IDDCX_MONITOR monitor, const IDARG_IN_QUERYTARGETMODES* in,
                                              IDARG_OUT_QUERYTARGETMODES* out);
  NtStatus (*EvtIddCxMonitorAssignSwapChain)(IDDCX_MONITOR monitor, const IDARG_IN_SETSWAPCHAIN* in);
  NtStatus (*EvtIddCxMonitorUnassignSwapChain)(IDDCX_MONITOR monitor);
  // Callbacks of the class extension this driver does not register.
  void* Reserved[11];
};
static_assert(sizeof(IDD_CX_CLIENT_CONFIG) == 160);

#pragma pack(pop)

// --- the framework table -----------------------------------------------

struct IDD_FRAMEWORK {
  uint32_t Size;

  // WDF
  NtStatus (*WdfDriverCreate)(const WDF_DRIVER_CONFIG* config, const WDF_OBJECT_ATTRIBUTES* attributes,
                              WDFDRIVER* driver);
  void (*WdfDeviceInitSetPnpPowerEventCallbacks)(PWDFDEVICE_INIT init,
                                                 const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
  NtStatus (*WdfDeviceCreate)(PWDFDEVICE_INIT* init, const WDF_OBJECT_ATTRIBUTES* attributes,
                              WDFDEVICE* device);
  NtStatus (*WdfDeviceCreateDeviceInterface)(WDFDEVICE device, const Guid* interface_class);
  void (*WdfDeviceSetDeviceInterfaceState)(WDFDEVICE device, const Guid* interface_class, bool enabled);
  // The object's context, which must be of the given type.
  void* (*WdfObjectGetTypedContextWorker)(WDFOBJECT object, const WDF_OBJECT_CONTEXT_TYPE_INFO* type);
  void (*WdfObjectDelete)(WDFOBJECT object);
  NtStatus (*WdfRequestRetrieveInputBuffer)(WDFREQUEST request, size_t minimum, void** buffer,
                                            size_t* length);
  NtStatus (*WdfRequestRetrieveOutputBuffer)(WDFREQUEST request, size_t minimum, void** buffer,
                                             size_t* length);
  void (*WdfRequestComplete)(WDFREQUEST request, NtStatus status);
  void (*WdfRequestCompleteWithInformation)(WDFREQUEST request, NtStatus status, size_t information);
  // A request the driver keeps may be made cancelable: when its caller gives
  // it up, the cancel callback gets it and must complete it. Marking a
  // request already given up answers STATUS_CANCELLED (the driver completes
  // it); unmarking one whose callback has run or is running answers
  // STATUS_CANCELLED (the callback completes it). A request never marked
  // stays with the driver until it completes it.
  NtStatus (*WdfRequestMarkCancelableEx)(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel);
  NtStatus (*WdfRequestUnmarkCancelable)(WDFREQUEST request);

  // IddCx
  NtStatus (*IddCxDeviceInitConfig)(PWDFDEVICE_INIT init, const IDD_CX_CLIENT_CONFIG* config);
  NtStatus (*IddCxDeviceInitialize)(WDFDEVICE device);
  NtStatus (*IddCxAdapterInitAsync)(const IDARG_IN_ADAPTER_INIT* in, IDARG_OUT_ADAPTER_INIT* out);
  NtStatus (*IddCxMonitorCreate)(IDDCX_ADAPTER adapter, const IDARG_IN_MONITORCREATE* in,
                                 IDARG_OUT_MONITORCREATE* out);
  NtStatus (*IddCxMonitorArrival)(IDDCX_MONITOR monitor, IDARG_OUT_MONITORARRIVAL* out);
  NtStatus (*IddCxMonitorDeparture)(IDDCX_MONITOR monitor);
  HRESULT (*IddCxSwapChainSetDevice)(IDDCX_SWAPCHAIN swap_chain, const IDARG_IN_SWAPCHAINSETDEVICE* in);
  HRESULT (*IddCxSwapChainReleaseAndAcquireBuffer)(IDDCX_SWAPCHAIN swap_chain,
                                                   IDARG_OUT_RELEASEANDACQUIREBUFFER* out);
  HRESULT (*IddCxSwapChainFinishedProcessingFrame)(IDDCX_SWAPCHAIN swap_chain);

  // The render adapter (DXGI factory, adapter by LUID, Direct3D device).
  HRESULT (*RenderDeviceCreate)(LUID adapter_luid, RENDER_DEVICE* device);
  void (*RenderDeviceRelease)(RENDER_DEVICE device);
  void (*SurfaceRelease)(SURFACE surface);

  // Events and waits, the multimedia class scheduler, GUIDs, tracing.
  HANDLE_EVENT (*CreateEvent)(bool manual_reset, bool initial_state);
  void (*SetEvent)(HANDLE_EVENT event);
  void (*CloseEvent)(HANDLE_EVENT event);
  uint32_t (*WaitForMultipleObjects)(uint32_t count, const HANDLE_EVENT* events, uint32_t milliseconds);
  void* (*AvSetMmThreadCharacteristics)(const char16_t* task_name, uint32_t* task_index);
  bool (*AvRevertMmThreadCharacteristics)(void* task);
  HRESULT (*CoCreateGuid)(Guid* guid);
  void (*Trace)(const char* text);
};

using PFN_IDD_DRIVER_ENTRY = NtStatus (*)(const IDD_FRAMEWORK* framework);
constexpr char kIddDriverEntryName[] = "DriverEntry";

}  // namespace tvlx::idd
