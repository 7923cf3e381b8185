// The tablet strip above the tablet settings: one item per connected tablet
// (at most three), the not-connected note, and the emptying of the three
// tablet dropdowns. Names and uuids come from the tablet and reach the page
// only as text and attribute values.
#pragma once

#include "agent/bridge/dom_host.h"
#include "agent/ui/tablet_state.h"

namespace tvlx::agent {

// <div id="device_option_UUID"><div class="connected_device" id="UUID">
// <img id="UUID_type"><label>NAME</label></div></div> at the end of the strip.
bool AddNewDeviceOption(DomHost& dom, const TabletRecord& tablet);
// Whether the strip shows an item for that tablet.
bool HasDeviceOption(const DomHost& dom, const TabletRecord& tablet);
// Removes the strip item of that uuid (only among the strip's own items).
bool RemoveDeviceOption(DomHost& dom, const TabletRecord& tablet);
void ShowNotConnectedDevice(DomHost& dom);
void RemoveNotConnectedDevice(DomHost& dom);
// Empties select_display_list, select_resolution_list and select_scaling_list.
void ClearOptionLists(DomHost& dom);
// Enables (false) or disables and empties (true) the tablet controls.
void ToggleTabletControls(DomHost& dom, bool disable);

}  // namespace tvlx::agent
