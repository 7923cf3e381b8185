/*
 * Fills the main page once its document is complete and keeps it in step with the language and
 * auto-start settings. Both are read from the profile first, because the later steps use them; a
 * change on the page updates the member, stores it and applies it. ApplyPageLanguage is the full
 * relabelling pass, from the page's texts to the tray tip. Elements or texts that are missing are
 * mostly skipped, leaving what was there.
 */
#include "agent/ui/main_page.h"

#include <algorithm>
#include <array>
#include <vector>

#include "agent/ui/string_tables.h"
#include "agent/ui/tablet_view.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/system/ui_language.h"

namespace tvlx::agent {
namespace {

// The position here is the language number stored in the profile, so a new order would change what
// saved settings mean.
constexpr std::array<const char*, 3> kLanguageCodes = {"TL0041", "TL0042", "TL0043"};
constexpr const char* kWifiCode = "TL0018";

}  // namespace

int ProfileLanguage(int stored, uint16_t ui_language) {
  // Only -1 counts as not stored. Another value is returned unchecked, even one outside the list,
  // which AddOptionLanguage allows for.
  if (stored != -1) return stored;
  if (ui_language == platform::kLangChinese || ui_language == 0x7C04) return LANGUAGE_CHINESE;
  if (ui_language == platform::kLangKorean) return LANGUAGE_KOREAN;
  return LANGUAGE_ENGLISH;
}

std::string GetFirstClassToken(const DomHost& dom, DomHandle element) {
  std::string cls = dom.attr(element, "class").value_or("");
  return cls.substr(0, cls.find(' '));
}

void MainPage::OnDocumentComplete() {
  SetVersionString();
  language_ = ProfileLanguage(effects_.profile_int("selected_language", -1), effects_.ui_language());
  // With nothing stored, auto-start is on.
  auto_start_ = static_cast<uint16_t>(effects_.profile_int("auto_start", 1));
  DomHandle toggle = dom_.byId("toggleSwitch");
  if (toggle != 0) {
    AddOptionLanguage();
    // The switch must be set before ApplyPageLanguage, whose label update reads the switch and not
    // auto_start_.
    dom_.setChecked(toggle, auto_start_ == 1);
    ApplyPageLanguage();
    ToggleAutoStart();
  }
  tablets_.render();
  dom_.call("setRecoveryButton", QJsonArray{true});
  dom_.call("setDiagnosisButton", QJsonArray{false});
}

void MainPage::ApplyPageLanguage() {
  // A snapshot of the elements: each line break written below adds a <br>,
  // and the pass reaches every element that was there at its start.
  std::vector<DomHandle> elements;
  for (size_t i = 0; i < dom_.allCount(); ++i) elements.push_back(dom_.allItem(i));
  // Must come before the lookups below, which take their texts from the selected language.
  SelectLanguage(language_);
  for (DomHandle h : elements) {
    std::string code = GetFirstClassToken(dom_, h);
    if (code == kWifiCode) {
      // The 3-second refresh owns the Wi-Fi label once it is written.
      if (wifi_label_written_) continue;
      wifi_label_written_ = true;
    }
    // SetVersionString writes this one further down, with the version number filled in.
    if (code == "version") continue;
    std::optional<std::string> title = dom_.attr(h, "title");
    // A title attribute, where present, is the text code in place of the class token.
    std::optional<std::string> text = LookupText(title ? *title : code);
    if (text) dom_.setText(h, *text);
  }
  tablets_.SendVirtualDisplayAvailable();
  tablets_.AddOptionDisplay();
  tablets_.AddOptionResolution();
  tablets_.AddOptionScaling();
  SetVersionString();
  UpdateAutoStartLabel();
  effects_.language_changed();
  updateTrayIconToolTip();
}

void MainPage::AddOptionLanguage() {
  std::array<std::string, 3> names;
  for (size_t i = 0; i < names.size(); ++i) {
    std::optional<std::string> text = LookupText(kLanguageCodes[i]);
    // All the names are fetched before the list is cleared, so a missing text leaves the old list
    // whole.
    if (!text) return;
    names[i] = *text;
  }
  DomHandle list = dom_.byId("select_language_list");
  if (list == 0) return;
  dom_.clear(list);
  // With a number outside 0 to 2 the label shows the English entry's name and no item is marked as
  // selected.
  bool known = language_ >= 0 && language_ < 3;
  dom_.call("setDropdownLabelText",
            QJsonArray{"select_language", QString::fromStdString(names[known ? language_ : LANGUAGE_ENGLISH])});
  for (size_t i = 0; i < names.size(); ++i) {
    DomHandle li = dom_.create("li");
    dom_.setText(li, names[i]);
    dom_.setAttr(li, "class", static_cast<int>(i) == language_ ? "optionItem selectedOptionItem" : "optionItem ");
    dom_.append(list, li);
  }
  dom_.call("updateScroll", QJsonArray{"select_language_list"});
}

void MainPage::OnChangeSelectSetLanguage() {
  DomHandle label = dom_.byId("select_language");
  if (label == 0) return;
  // The page gives the choice only as its visible text, so it is matched against the names in the
  // tables still loaded; this has to happen before ApplyPageLanguage switches them. Text that
  // matches no name selects English.
  std::string chosen = dom_.text(label);
  int index = LANGUAGE_ENGLISH;
  for (size_t i = 0; i < kLanguageCodes.size(); ++i) {
    std::optional<std::string> text = LookupText(kLanguageCodes[i]);
    if (!text) return;
    if (*text == chosen) {
      index = static_cast<int>(i);
      break;
    }
  }
  language_ = index;
  effects_.write_profile_int("selected_language", language_);
  AddOptionLanguage();
  ApplyPageLanguage();
}

void MainPage::OnChangeToggleSwitch() {
  DomHandle toggle = dom_.byId("toggleSwitch");
  DomHandle label = dom_.byId("ts-label");
  if (toggle == 0 || label == 0) return;
  bool on = dom_.checked(toggle);
  auto_start_ = on ? 1 : 0;
  // A missing text empties the label here, while UpdateAutoStartLabel would keep the old one.
  dom_.setText(label, LookupText(on ? "TL0039" : "TL0040").value_or(""));
  ToggleAutoStart();
  effects_.write_profile_int("auto_start", auto_start_);
  const auto& current = tablets_.state().current();
  // With no current tablet the request goes out with an empty uuid.
  effects_.send(set_auto_start_request(current ? current->record.uuid : std::u16string(), auto_start_));
}

void MainPage::ToggleAutoStart() { effects_.schedule_auto_start(auto_start_ == 1); }

void MainPage::UpdateAutoStartLabel() {
  DomHandle toggle = dom_.byId("toggleSwitch");
  DomHandle label = dom_.byId("ts-label");
  if (toggle == 0 || label == 0) return;
  // Follows the switch on the page, so the label agrees with what the user sees.
  std::optional<std::string> text = LookupText(dom_.checked(toggle) ? "TL0039" : "TL0040");
  if (text) dom_.setText(label, *text);
}

void MainPage::SetVersionString() {
  DomHandle label = dom_.byId("version_string");
  if (label == 0) return;
  dom_.setText(label, GetTextReplaced("TL0254", "([PROGRAM_VERSION])", effects_.program_version()));
}

void MainPage::SetWifiStateLabel(const std::string& name) {
  DomHandle label = dom_.byId("wifi_state");
  DomHandle image = dom_.byId("img_wifi_state");
  if (label == 0 || image == 0) return;
  if (!name.empty()) {
    // The last text is remembered only to log changes; the page is written on every call.
    if (name != wifi_label_text_) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"connected_wifi changed. SSID: %s", text::wide(name).c_str());
      wifi_label_text_ = name;
    }
    dom_.setText(label, name);
    dom_.setAttr(image, "src", "../images/png_223.png");
    dom_.setAttr(label, "style", "color: #222127;");
    return;
  }
  // An empty name means no Wi-Fi, shown with the same text code that ApplyPageLanguage writes only
  // on its first pass.
  std::optional<std::string> none = LookupText(kWifiCode);
  if (!none) return;
  dom_.setText(label, *none);
  if (*none != wifi_label_text_) {
    wifi_label_text_ = *none;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"change connected_wifi not found");
  }
  dom_.setAttr(image, "src", "../images/png_222.png");
  dom_.setAttr(label, "style", "color: #787878;");
}

void MainPage::updateTrayIconToolTip() {
  std::optional<std::string> text = LookupText("TL0012");
  if (!text) return;
  // The tip holds 127 UTF-16 units.
  std::u16string tip = text::utf8_to_utf16_lossy(*text);
  // The cut is made in UTF-16, the unit of the limit, before going back to UTF-8: a text of 130
  // units keeps its first 127.
  effects_.set_tray_tooltip(text::utf16_to_utf8_lossy(tip.substr(0, 127)));
}

}  // namespace tvlx::agent
