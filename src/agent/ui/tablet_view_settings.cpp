// The tablet settings dropdowns and slider: built from the current tablet's
// displays, resolutions, scaling and frame rate, and the user's choices
// sent to the core (the resolution is switched here; Windows tells the core).
// Every item is built with elements and text.
#include <array>
#include <cctype>

#include "agent/ui/string_tables.h"
#include "agent/ui/tablet_view.h"
#include "common/log/logger.h"
#include "common/text/text.h"

namespace tvlx::agent {
namespace {

// Fills the dropdown lists and the slider, and turns a changed control back into a request. The
// Add methods build a vector of Item and give it to fill_list, which replaces the list's elements
// and labels the chosen one. The OnChange handlers go the other way: they read the label's text or
// the slider's value and map it back to an index, so a shown text must match the text looked up
// later. Both directions share state_, displays_, resolutions_ and resolution_texts_.
constexpr const char* kExtendId = "Extend";
// The index is the scaling value itself, both when marking an item and when sending one: TL0036 is
// sent as 2. Reordering the codes changes what the core receives.
constexpr std::array<const char*, 3> kScalingCodes = {"TL0034", "TL0035", "TL0036"};
// The slider's stop is the index plus one, so stop 1 is 30, stop 3 is 60 and stop 5 is 120.
constexpr std::array<uint16_t, 5> kFrameRates = {30, 45, 60, 90, 120};

// The leading decimal number of a text; nothing when it starts otherwise.
std::optional<long> leading_number(const std::string& text) {
  size_t i = 0;
  // At most nine digits are read, so n stays within 999999999 and fits a 32-bit long. "12 x" gives
  // 12; " 12" and "-1" give nothing.
  long n = 0;
  while (i < text.size() && i < 9 && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
  if (i == 0) return std::nullopt;
  return n;
}

// Empties a list and fills it with items of these texts, the chosen one
// marked and shown in the label. False when the list is not on the page.
struct Item {
  std::string text;
  bool selected = false;
  std::string plain_class = "optionItem";
};

// The list's id is the label's id plus "_list": select_display fills select_display_list. Only a
// selected item sets the label, so with none selected the caller must clear an old text itself.
bool fill_list(DomHost& dom, const char* label, const std::vector<Item>& items) {
  std::string list_id = std::string(label) + "_list";
  DomHandle list = dom.byId(list_id);
  if (list == 0) return false;
  dom.clear(list);
  for (const Item& item : items) {
    DomHandle li = dom.create("li");
    if (li == 0) return false;
    dom.setText(li, item.text);
    dom.setAttr(li, "class", item.selected ? "optionItem selectedOptionItem" : item.plain_class);
    if (item.selected) dom.call("setDropdownLabelText", QJsonArray{label, QString::fromStdString(item.text)});
    dom.append(list, li);
  }
  dom.call("updateScroll", QJsonArray{QString::fromStdString(list_id)});
  return true;
}

// A missing label reads as empty text, which holds no number for leading_number to find.
std::string label_text(const DomHost& dom, const char* id) {
  DomHandle label = dom.byId(id);
  return label == 0 ? std::string() : dom.text(label);
}

}  // namespace

void TabletView::SendVirtualDisplayAvailable() {
  if (state_.current()) effects_.send(virtual_display_available_request(state_.current()->record.app_type()));
}

void TabletView::AddOptionDisplay() {
  std::vector<Item> items;
  for (size_t i = 0; i < display_count(displays_); ++i) {
    const TVLX_DISPLAY_INFO& d = displays_.display_info[i];
    if (d.display_name_length == 0) continue;  // numbers follow the entry, so this leaves a gap
    // Shown numbers start at 1, and OnChangeSelectDisplay subtracts the one again. With three
    // entries and the second unnamed, the list shows 1 and 3, and 3 leads back to entry 2.
    items.push_back({std::to_string(i + 1), d.selected != 0});
  }
  fill_list(dom_, "select_display", items);
}

void TabletView::AddOptionResolution() {
  // Rebuilt together with the items, so index i means the same entry here and in
  // resolutions_.entries; OnChangeSelectResolution passes that index on.
  resolution_texts_.clear();
  std::vector<Item> items;
  std::optional<std::string> recommended = LookupText("TL0030");
  bool few = resolutions_.entries.size() <= 5;
  for (size_t i = 0; i < resolutions_.entries.size(); ++i) {
    const ResolutionEntry& e = resolutions_.entries[i];
    std::string text = std::to_string(e.mode.pels_width) + " x " + std::to_string(e.mode.pels_height);
    // The mark is added only in lists of up to five entries. An index outside the list, such as
    // -1, matches no entry and leaves each text plain.
    if (few && static_cast<int>(i) == resolutions_.index) text += " " + recommended.value_or("TL0030");
    items.push_back({text, e.is_current != 0});
    // Kept with its suffix, because the label is later compared as a whole string.
    resolution_texts_.push_back(text);
  }
  fill_list(dom_, "select_resolution", items);
}

void TabletView::AddOptionScaling() {
  std::vector<Item> items;
  // Without a current tablet, 0xFFFF lies past the codes, so no item is marked and the label is
  // emptied below.
  uint16_t scaling = state_.current() ? state_.current()->display_scaling : 0xFFFF;
  for (size_t i = 0; i < kScalingCodes.size(); ++i) {
    std::optional<std::string> text = LookupText(kScalingCodes[i]);
    // Leaves before fill_list clears anything, so the existing list stays whole when a text is
    // missing.
    if (!text) return;
    items.push_back({*text, scaling == i, "optionItem "});
  }
  if (scaling >= kScalingCodes.size()) dom_.call("setDropdownLabelText", QJsonArray{"select_scaling", ""});
  fill_list(dom_, "select_scaling", items);
}

void TabletView::UpdateTabletSettingControls() {
  if (!state_.current()) return;
  uint16_t scaling = state_.current()->display_scaling;
  std::string label;
  if (scaling < kScalingCodes.size()) {
    std::optional<std::string> text = LookupText(kScalingCodes[scaling]);
    if (!text) return;
    label = *text;
  }
  dom_.call("setDropdownLabelText", QJsonArray{"select_scaling", QString::fromStdString(label)});
  DomHandle slider = dom_.byId("slidebar_frame");
  // Only an exact match moves the slider: a rate of 60 sets stop 3, while 50 leaves it where it
  // was.
  for (size_t stop = 0; stop < kFrameRates.size() && slider != 0; ++stop) {
    if (kFrameRates[stop] == state_.current()->frame_rate) dom_.setValue(slider, std::to_string(stop + 1));
  }
}

void TabletView::OnVirtualDisplayAvailable(uint8_t available) {
  // The item's own id shows that it is already in the list, so a repeated notice adds no second
  // one.
  if (available == 0 || dom_.byId(kExtendId) != 0) return;
  DomHandle list = dom_.byId("select_display_list");
  std::optional<std::string> text = LookupText("TL0029");
  if (list == 0 || !text) return;
  DomHandle li = dom_.create("li");
  dom_.setText(li, *text);
  dom_.setAttr(li, "class", "optionItem");
  dom_.setAttr(li, "id", kExtendId);
  dom_.append(list, li);
  dom_.call("updateScroll", QJsonArray{"select_display_list"});
}

void TabletView::OnChangeSelectDisplay() {
  if (!state_.current()) return;
  std::string chosen = label_text(dom_, "select_display");
  std::optional<std::string> extend = LookupText("TL0029");
  std::u16string name;
  // Tested before the number, since this item stands for no entry of displays_. The request
  // carries the fixed name, not the translated text.
  if (extend && chosen == *extend) {
    name = u"Extend";
  } else {
    std::optional<long> n = leading_number(chosen);
    // Only the page's own items: a number that names no display with a name sends nothing.
    if (!n || *n < 1 || static_cast<size_t>(*n) > display_count(displays_) ||
        displays_.display_info[*n - 1].display_name_length == 0) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"no display for the chosen item: %s", text::wide(chosen).c_str());
      return;
    }
    name = display_name(displays_.display_info[*n - 1]);
  }
  effects_.send(set_display_request(state_.current()->record.uuid, name));
}

void TabletView::OnClickSelectDisplay() {
  if (effects_.overlays_shown()) {
    effects_.hide_overlays();
  } else {
    effects_.show_overlays(displays_);
  }
}

void TabletView::OnFocusOutSelectDisplay() {
  if (effects_.overlays_shown()) effects_.hide_overlays();
}

void TabletView::OnChangeSelectResolution() {
  std::string chosen = label_text(dom_, "select_resolution");
  for (size_t i = 0; i < resolution_texts_.size(); ++i) {
    if (resolution_texts_[i] == chosen) {
      ChangeDisplayResolution(static_cast<int>(i));
      return;
    }
  }
  // No text matched the label, so the list is built again from resolutions_.
  AddOptionResolution();
}

void TabletView::OnChangeSelectScaling() {
  std::string chosen = label_text(dom_, "select_scaling");
  for (size_t i = 0; i < kScalingCodes.size(); ++i) {
    std::optional<std::string> text = LookupText(kScalingCodes[i]);
    if (!text) return;
    if (*text == chosen && state_.current()) {
      effects_.send(set_display_scaling_request(state_.current()->record.uuid, static_cast<uint16_t>(i)));
      // Stored at once, so that AddOptionScaling below already marks the new choice. When no text
      // matched, the same call marks the stored scaling again.
      state_.set_display_scaling(static_cast<uint16_t>(i));
      break;
    }
  }
  AddOptionScaling();
}

void TabletView::OnChangeSelectFrameRate() {
  DomHandle slider = dom_.byId("slidebar_frame");
  if (slider == 0) return;
  std::optional<long> stop = leading_number(dom_.value(slider));
  // Checked before the table is indexed: stops 0 and 6 are refused, and a value without a leading
  // number is logged as -1.
  if (!stop || *stop < 1 || *stop > static_cast<long>(kFrameRates.size())) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"Invalid frame rate range : selected index: %d",
             static_cast<int>(stop.value_or(-1)));
    return;
  }
  if (!state_.current()) return;
  uint16_t rate = kFrameRates[*stop - 1];
  effects_.send(set_frame_rate_request(state_.current()->record.uuid, rate));
  state_.set_frame_rate(rate);
}

}  // namespace tvlx::agent
