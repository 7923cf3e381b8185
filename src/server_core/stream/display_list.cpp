/*
 * Turns a snapshot of the system's display configuration into the fixed-size list of messages,
 * compares two such lists and marks the selected display. Building goes in a set order: topology
 * from the paths, one entry per usable device, then monitor sizes and targets, which are attached
 * to those entries by device name. The comparison stops at the first difference it finds.
 * Selection tries virtual displays, then the current name, then the primary display.
 */
#include "server_core/stream/display_list.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "common/log/logger.h"
#include "common/text/text.h"

namespace {

constexpr uint16_t kVirtualProductCode = 3;

// Copies at most `max_chars` characters of the UTF-8 text as UTF-16 and
// returns the count copied.
uint32_t copy_name(char16_t* field, const std::string& text, size_t max_chars) {
  // The limit counts UTF-16 units, and no terminator is written; the list was zeroed before the
  // names are copied in.
  const std::u16string wide = tvlx::text::utf8_to_utf16_lossy(text);
  const size_t n = std::min(wide.size(), max_chars);
  std::copy_n(wide.data(), n, field);
  return static_cast<uint32_t>(n);
}

void fill_topology(const std::vector<tvlx::platform::DisplayPath>& paths, TVLX_DISPLAY_LIST& out) {
  int active = 0;
  // Counts the active paths of each source, keyed by adapter and id, since ids of different
  // adapters may be equal.
  std::map<std::pair<uint32_t, uint32_t>, int> per_source;
  for (const auto& path : paths) {
    if (!path.active) continue;
    ++active;
    // Such a path still counts as active but is left out of the clone test.
    if (path.source_id > 9) {
      TVLX_LOG_AS("ccd_get_topology_mode", LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"vidpn might be invalid, sourceInfo.id: %d",
                  path.source_id);
      continue;
    }
    ++per_source[{path.source_adapter, path.source_id}];
  }
  bool clone = false;
  for (const auto& [source, count] : per_source) clone = clone || count >= 2;
  // One active path, or none, is single. Two paths from the same source are clone, two from
  // different sources extend. With three paths, of which two share a source, the result is clone.
  out.topology_mode = active < 2 ? TVLX_TOPOLOGY_SINGLE : clone ? TVLX_TOPOLOGY_CLONE : TVLX_TOPOLOGY_EXTEND;
  // Capped because the field has eight bits; 256 would otherwise be stored as 0.
  out.topology_path_count = static_cast<uint8_t>(std::min(active, 255));
}

// Needs the display entries and their names in place, so it runs last in the build. A path whose
// source matches no entry is dropped.
void fill_targets(const std::vector<tvlx::platform::DisplayPath>& paths, TVLX_DISPLAY_LIST& out) {
  for (const auto& path : paths) {
    if (!path.active) continue;
    const std::u16string source = tvlx::text::utf8_to_utf16_lossy(path.source_device_name);
    for (int i = 0; i < out.display_info_count; ++i) {
      TVLX_DISPLAY_INFO& info = out.display_info[i];
      if (tvlx_display_info_name(info) != source) continue;
      // The display's target table is full, so this path is ignored.
      if (info.target_info_count >= TVLX_MAX_DISPLAY_TARGETS) break;
      TVLX_DISPLAY_TARGET_INFO& target = info.targets[info.target_info_count++];
      target.scaling = path.scaling;
      target.ouput_technology = path.output_technology;
      target.prefered_width = path.preferred_width;
      target.preferred_height = path.preferred_height;
      target.edid_manufacture_id = path.edid_manufacture_id;
      target.edid_product_code_id = path.edid_product_code_id;
      target.device_name_flags = path.name_flags;
      // One virtual target is enough to mark the whole display as virtual.
      if (path.edid_manufacture_id == TVLX_VIRTUAL_EDID_MANUFACTURE_ID) {
        target.is_virtual = 1;
        info.virtual_display = 1;
      }
      break;
    }
  }
}

}  // namespace

std::u16string tvlx_display_info_name(const TVLX_DISPLAY_INFO& info) {
  // The stored length is clamped, so a larger value cannot make the copy run past 255 units.
  const size_t n = std::min<size_t>(info.display_name_length, 255);
  return std::u16string(info.display_name, n);
}

bool tvlx_display_list_build(const tvlx::platform::DisplayConfiguration& config, TVLX_DISPLAY_LIST& out) {
  // The counters used as indexes below start from this zero, and a failed build leaves an empty
  // list. `display_state` and `selected` are not filled in here and stay 0.
  std::memset(&out, 0, sizeof(out));
  if (!config.paths_valid) {
    TVLX_LOG_AS("tvlx_server_core_display_update", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"ccd_get_topology_mode error, ret: %d, lastError: 0x%08x", -1, 0);
    return false;
  }
  fill_topology(config.paths, out);
  int index = 0;
  for (const auto& device : config.devices) {
    if (!device.attached) continue;
    if (!device.settings_valid) {
      TVLX_LOG_AS("tvlx_server_core_display_update", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"EnumDisplaySettings, fRet: %d, lastError: 0x%08x, device_index: %d, DeviceName: %hs", 0, 0, index,
                  device.device_name.c_str());
      continue;
    }
    if (out.display_info_count >= TVLX_MAX_DISPLAYS) break;  // further displays are ignored
    TVLX_DISPLAY_INFO& info = out.display_info[out.display_info_count++];
    info.px = device.x;
    info.py = device.y;
    info.width = device.width;
    info.height = device.height;
    info.pixelbytes = 4;
    info.rotation = static_cast<int16_t>(device.orientation);
    // Orientations 1 and 3 are quarter turns, for which the picture size swaps the sides: 1080 x
    // 1920 gives aw 1920 and ah 1080.
    const bool turned = device.orientation == 1 || device.orientation == 3;
    info.aw = turned ? device.height : device.width;
    info.ah = turned ? device.width : device.height;
    info.display_name_length = copy_name(info.display_name, device.device_name, 31);
    info.display_desc_length = copy_name(info.display_desc, device.device_string, 255);
    info.primary = device.primary ? 1 : 0;
    // Counts only the displays added, so skipped devices leave no gap in the logged index.
    ++index;
  }
  for (const auto& monitor : config.monitors) {
    const std::u16string name = tvlx::text::utf8_to_utf16_lossy(monitor.device_name);
    for (int i = 0; i < out.display_info_count; ++i) {
      TVLX_DISPLAY_INFO& info = out.display_info[i];
      if (tvlx_display_info_name(info) != name) continue;
      // The size of the monitor's rectangle, kept apart from the device's own width and height. It
      // stays 0 for a display no monitor matches.
      info.sw = static_cast<uint32_t>(monitor.right - monitor.left);
      info.sh = static_cast<uint32_t>(monitor.bottom - monitor.top);
      info.monitor = monitor.handle;
    }
  }
  fill_targets(config.paths, out);
  return true;
}

// Only the first difference is logged. Names, targets, the primary mark and the selection are not
// compared, so a change in those alone gives false.
bool tvlx_server_core_proc_manager_display_list_changed(const TVLX_DISPLAY_LIST& prev, const TVLX_DISPLAY_LIST& next) {
  auto log = [](const wchar_t* format, auto... values) {
    TVLX_LOG_AS("tvlx_server_core_proc_manager_display_list_changed", LOG_LEVEL_INFO, LOG_TYPE_GENERAL, format,
                values...);
  };
  if (prev.display_state != next.display_state) {
    log(L"prev_display_state: %d, new_display_state: %d", prev.display_state, next.display_state);
    return true;
  }
  if (prev.topology_mode != next.topology_mode) {
    log(L"prev_topology_mode: %d, new_topology_mode: %d", prev.topology_mode, next.topology_mode);
    return true;
  }
  // Once the counts are equal, one index loop covers both lists.
  if (prev.display_info_count != next.display_info_count) {
    log(L"prev_display_info_count: %d, new_display_info_count: %d", prev.display_info_count, next.display_info_count);
    return true;
  }
  const int count = std::min<int>(next.display_info_count, TVLX_MAX_DISPLAYS);
  for (int i = 0; i < count; ++i) {
    const TVLX_DISPLAY_INFO& a = prev.display_info[i];
    const TVLX_DISPLAY_INFO& b = next.display_info[i];
    // long long holds the signed and the unsigned fields alike; the values are cast back to int
    // for the %d formats.
    struct Field {
      const wchar_t* format;
      long long before, after;
    };
    const Field fields[] = {
        {L"index: %d, prev_px: %d, new_px: %d", a.px, b.px},
        {L"index: %d, prev_py: %d, new_py: %d", a.py, b.py},
        {L"index: %d, prev_width: %d, new_width: %d", a.width, b.width},
        {L"index: %d, prev_height: %d, new_height: %d", a.height, b.height},
        {L"index: %d, prev_scaled_width: %d, new_scaled_width: %d", a.sw, b.sw},
        {L"index: %d, prev_scaled_height: %d, new_scaled_height: %d", a.sh, b.sh},
        {L"index: %d, prev_rotation: %d, new_rotation: %d", a.rotation, b.rotation},
    };
    for (const auto& f : fields) {
      if (f.before == f.after) continue;
      log(f.format, i, static_cast<int>(f.before), static_cast<int>(f.after));
      return true;
    }
  }
  return false;
}

void tvlx_display_list_mark_selected(TVLX_DISPLAY_LIST& list, uint16_t client_app_type,
                                     const std::u16string& current_display_name, int flag) {
  const int count = std::min<int>(list.display_info_count, TVLX_MAX_DISPLAYS);
  // Only this case prefers virtual displays. Every display with a matching target is marked, and
  // the marks of the others are left as they were.
  if (flag == 0 && client_app_type == 1) {
    bool marked = false;
    for (int i = 0; i < count; ++i) {
      TVLX_DISPLAY_INFO& info = list.display_info[i];
      const int targets = std::min<int>(info.target_info_count, TVLX_MAX_DISPLAY_TARGETS);
      for (int t = 0; t < targets; ++t) {
        if (info.targets[t].is_virtual == 1 && info.targets[t].edid_product_code_id == kVirtualProductCode) {
          info.selected = 1;
          marked = true;
        }
      }
    }
    // Without a matching virtual display the choice falls through to the name.
    if (marked) return;
  }
  bool matched = false;
  for (int i = 0; i < count; ++i) {
    TVLX_DISPLAY_INFO& info = list.display_info[i];
    // Written for every display, so an earlier selection is cleared as well.
    info.selected = tvlx_display_info_name(info) == current_display_name ? 1 : 0;
    matched = matched || info.selected == 1;
  }
  if (matched) return;
  for (int i = 0; i < count; ++i) {
    // Reached only when no name matched. The first primary display is taken; if there is none,
    // nothing is selected.
    if (list.display_info[i].primary != 1) continue;
    list.display_info[i].selected = 1;
    TVLX_LOG_AS("tvlx_server_core_connection_manager_update_display_list_tavolina", LOG_LEVEL_TRACE, LOG_TYPE_GENERAL,
                L"%s not found; set primary %s as selected", tvlx::text::utf16_to_wide(current_display_name).c_str(),
                tvlx::text::utf16_to_wide(tvlx_display_info_name(list.display_info[i])).c_str());
    break;
  }
}
