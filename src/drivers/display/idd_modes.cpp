// The modes the virtual monitor offers: the stored list as monitor and
// target modes, and the three default modes.
#include <algorithm>

#include "drivers/display/idd_driver.h"

namespace tvlx::vdisp {
namespace {

using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

// Each row is width, height, preferred flag and refresh rate. The preferred row must stay first,
// because OnMonitorGetDefaultModes reports index 0 as preferred.
constexpr TVLX_IDD_RESOLUTION DefaultMonitorModes[3] = {
    {1920, 1080, 1, 60},
    {1600, 900, 0, 60},
    {1024, 768, 0, 60},
};

// Total size equals active size, so there is no blanking and the rates are plain products:
// 1920x1080 at 60 gives 64,800 lines and 124,416,000 pixels per second.
DISPLAYCONFIG_VIDEO_SIGNAL_INFO video_signal(uint32_t width, uint32_t height, uint32_t refresh, uint32_t divider) {
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO signal{};
  // Widening the first factor makes the whole product 64-bit: 7680x4320 at 144 is 4,777,574,400,
  // more than 32 bits hold.
  signal.pixelRate = uint64_t{width} * height * refresh;
  // This product is only 32 bits wide and relies on list_is_valid having refused larger ones.
  signal.hSyncFreq = {height * refresh, 1};
  signal.vSyncFreq = {refresh, 1};
  signal.activeSize = {width, height};
  signal.totalSize = {width, height};
  signal.videoStandard = 255;
  signal.vSyncFreqDivider = divider;
  signal.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
  return signal;
}

// Monitor modes carry a divider of 0, while target modes pass 1.
IDDCX_MONITOR_MODE monitor_mode(const TVLX_IDD_RESOLUTION& r, IDDCX_MONITOR_MODE_ORIGIN origin) {
  return {sizeof(IDDCX_MONITOR_MODE), origin, video_signal(r.width, r.height, r.refresh, 0)};
}

// A stored count above the maximum is never read past the array.
uint32_t stored_count(uint32_t index) {
  return std::min(g_stored_lists[index].count, TVLX_IDD_MAX_RESOLUTIONS);
}

}  // namespace

bool list_is_valid(const TVLX_IDD_RESOLUTION_LIST& list) {
  // Checked first because it bounds the loop over the fixed array. An empty list passes.
  if (list.count > TVLX_IDD_MAX_RESOLUTIONS) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    const TVLX_IDD_RESOLUTION& r = list.entries[i];
    if (r.width == 0 || r.height == 0 || r.refresh == 0) return false;
    // The line rate is a 32-bit numerator; within it, the 64-bit pixel rate
    // (a 32-bit width times the line rate) cannot overflow.
    if (uint64_t{r.height} * r.refresh > UINT32_MAX) return false;
  }
  return true;
}

void set_default_list(TVLX_IDD_RESOLUTION_LIST* list) {
  *list = {};
  // Must equal the number of rows copied below; the remaining entries stay zeroed.
  list->count = 3;
  std::copy(std::begin(DefaultMonitorModes), std::end(DefaultMonitorModes), list->entries);
}

// Serves list 0, as the arguments name no monitor. It supports a sizing call followed by a filling
// call.
NtStatus OnParseMonitorDescription(const IDARG_IN_PARSEMONITORDESCRIPTION* in,
                                   IDARG_OUT_PARSEMONITORDESCRIPTION* out) {
  if (in->MonitorDescription.DataSize == 0 || in->MonitorDescription.pData == nullptr)
    return STATUS_INVALID_PARAMETER;
  // The modes come from the stored list, not from the EDID's own timings.
  const uint32_t count = stored_count(0);
  // Reported before the capacity check, so a caller learns the size it needs. With three modes,
  // capacity 0 returns success and the count, capacity 2 returns STATUS_BUFFER_TOO_SMALL, and
  // capacity 3 gets the modes.
  out->MonitorModeBufferOutputCount = count;
  if (in->MonitorModeBufferInputCount < count)
    return in->MonitorModeBufferInputCount == 0 ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
  uint32_t preferred = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TVLX_IDD_RESOLUTION& entry = g_stored_lists[0].entries[i];
    in->pMonitorModes[i] = monitor_mode(entry, IDDCX_MONITOR_MODE_ORIGIN_MONITORDESCRIPTOR);
    // If several entries are marked, the last one wins; if none is, index 0 stands.
    if (entry.preferred == 1) preferred = i;
  }
  out->PreferredMonitorModeIdx = preferred;
  return STATUS_SUCCESS;
}

NtStatus OnMonitorGetDefaultModes(IDDCX_MONITOR, const IDARG_IN_GETDEFAULTDESCRIPTIONMODES* in,
                                  IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* out) {
  out->DefaultMonitorModeBufferOutputCount = 3;
  // A smaller buffer is left untouched, yet the call succeeds with the needed count of 3.
  if (in->DefaultMonitorModeBufferInputCount >= 3) {
    for (uint32_t i = 0; i < 3; ++i)
      in->pDefaultMonitorModes[i] = monitor_mode(DefaultMonitorModes[i], IDDCX_MONITOR_MODE_ORIGIN_DRIVER);
    out->PreferredMonitorModeIdx = 0;
  }
  return STATUS_SUCCESS;
}

// Uses the list of the monitor's own index, unlike the description callback.
NtStatus OnMonitorQueryTargetModes(IDDCX_MONITOR monitor, const IDARG_IN_QUERYTARGETMODES* in,
                                   IDARG_OUT_QUERYTARGETMODES* out) {
  MONITOR_CONTEXT* context = monitor_context_of(monitor);
  if (context == nullptr || context->index >= TVLX_IDD_MAX_MONITORS) return STATUS_UNSUCCESSFUL;
  const uint32_t count = stored_count(context->index);
  out->TargetModeBufferOutputCount = count;
  // A short buffer is not an error here: the count is already set and no mode is written.
  if (in->TargetModeBufferInputCount < count) return STATUS_SUCCESS;
  for (uint32_t i = 0; i < count; ++i) {
    const TVLX_IDD_RESOLUTION& entry = g_stored_lists[context->index].entries[i];
    IDDCX_TARGET_MODE mode{};
    mode.Size = sizeof(IDDCX_TARGET_MODE);
    mode.TargetVideoSignalInfo = video_signal(entry.width, entry.height, entry.refresh, 1);
    in->pTargetModes[i] = mode;
  }
  return STATUS_SUCCESS;
}

}  // namespace tvlx::vdisp
