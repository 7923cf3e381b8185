/*
 * Draws and removes the tablet strip's elements through the DOM host. A tablet's uuid, converted
 * to UTF-8, is the key: adding builds the element ids from it, and the lookups and removal find
 * the item again by the same conversion and prefix. No state is kept here; the page itself tells
 * what is shown. The other functions handle the note for an empty strip, the dropdown lists and
 * the tablet controls.
 */
#include "agent/ui/tablet_strip.h"

#include "agent/ui/string_tables.h"
#include "common/log/logger.h"
#include "common/text/text.h"

namespace tvlx::agent {
namespace {

constexpr const char* kStrip = "right_option_top";
constexpr const char* kItemPrefix = "device_option_";
constexpr const char* kConnectTypeImage = "../images/png_219.png";

// Strip items carry a prefix no other element of the page uses, so a uuid
// never finds a page element of its own name.
DomHandle strip_item(const DomHost& dom, const std::string& uuid) { return dom.byId(kItemPrefix + uuid); }

}  // namespace

// Checks neither for an item of the same uuid nor for the strip's limit; the callers do both
// before they call.
bool AddNewDeviceOption(DomHost& dom, const TabletRecord& tablet) {
  DomHandle strip = dom.byId(kStrip);
  if (strip == 0) return false;
  std::string uuid = text::utf16_to_utf8_lossy(tablet.uuid);
  DomHandle item = dom.create("div");
  DomHandle device = dom.create("div");
  DomHandle image = dom.create("img");
  DomHandle label = dom.create("label");
  // The chain stops at the first step that fails, and joining the strip is the last step. A
  // failure therefore leaves no half-built item on the strip. The inner element carries the bare
  // uuid as its id, which a click handler reads back to select the tablet.
  bool ok = item != 0 && device != 0 && image != 0 && label != 0 && dom.setAttr(item, "id", kItemPrefix + uuid) &&
            dom.setAttr(device, "class", "connected_device") && dom.setAttr(device, "id", uuid) &&
            dom.setAttr(image, "src", kConnectTypeImage) && dom.setAttr(image, "id", uuid + "_type") &&
            dom.setText(label, text::utf16_to_utf8_lossy(tablet.name)) &&
            // The whole name for the item's tooltip (the strip cuts a long one); not a
            // title attribute, which the language pass would take for a text code.
            dom.setAttr(item, "data-name", text::utf16_to_utf8_lossy(tablet.name)) && dom.append(device, image) &&
            dom.append(device, label) && dom.append(item, device) && dom.append(strip, item);
  if (ok) TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"success to add device option client_uuid: %s", text::wide(uuid).c_str());
  return ok;
}

bool HasDeviceOption(const DomHost& dom, const TabletRecord& tablet) {
  return strip_item(dom, text::utf16_to_utf8_lossy(tablet.uuid)) != 0;
}

// Looks up the outer item, so the inner element, image and label hanging from it go along. False
// when the tablet has no item, as for one beyond the strip's limit.
bool RemoveDeviceOption(DomHost& dom, const TabletRecord& tablet) {
  DomHandle item = strip_item(dom, text::utf16_to_utf8_lossy(tablet.uuid));
  return item != 0 && dom.remove(item);
}

void ShowNotConnectedDevice(DomHost& dom) {
  DomHandle strip = dom.byId(kStrip);
  // The id test makes repeated calls harmless to the strip: a note already there is not added
  // twice.
  if (strip == 0 || dom.byId("not_connected_device") != 0) return;
  DomHandle outer = dom.create("div");
  DomHandle inner = dom.create("div");
  DomHandle label = dom.create("label");
  dom.setAttr(outer, "id", "not_connected_device");
  dom.setAttr(inner, "class", "not_connected_device");
  dom.setAttr(inner, "style", "width:95%;");
  dom.setAttr(label, "class", "TL0019");
  // When the current language has no such text, the code itself is shown.
  dom.setText(label, LookupText("TL0019").value_or("TL0019"));
  dom.append(inner, label);
  dom.append(outer, inner);
  dom.append(strip, outer);
}

void RemoveNotConnectedDevice(DomHost& dom) {
  DomHandle note = dom.byId("not_connected_device");
  if (note != 0) dom.remove(note);
}

void ClearOptionLists(DomHost& dom) {
  for (const char* list : {"select_display_list", "select_resolution_list", "select_scaling_list"}) {
    DomHandle h = dom.byId(list);
    if (h != 0) dom.clear(h);
    // Called for a list even when its element was not found.
    dom.call("updateScroll", QJsonArray{list});
  }
}

void ToggleTabletControls(DomHost& dom, bool disable) { dom.call("toggleTabletSetElementDisable", QJsonArray{disable}); }

}  // namespace tvlx::agent
