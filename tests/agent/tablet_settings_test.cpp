// The tablet settings view on the real main page: display lists, display
// changes, connect types and resets built by Python's struct drive the
// dropdowns; the user's choices are made by clicks in the page, and every
// request the view sends is compared byte for byte with the block Python
// builds from the message layout.
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>

#include "agent/ui/string_tables.h"
#include "agent/ui/tablet_view.h"
#include "dev_mode.h"
#include "page_harness.h"
#include "python_json.h"

namespace tvlx::test {
namespace {

using agent::MessageBlock;
using platform::DevMode;

const QJsonObject& blocks() {
  static QJsonObject all = run_python_json(TVLX_PYTHON, TVLX_DISPLAY_BLOCKS);
  return all;
}

std::vector<uint8_t> bytes(const char* group, const std::string& key) {
  QString hex = blocks().value(group).toObject().value(QString::fromStdString(key)).toString();
  EXPECT_FALSE(hex.isEmpty()) << group << " " << key;
  QByteArray raw = QByteArray::fromHex(hex.toLatin1());
  return {raw.begin(), raw.end()};
}
std::vector<uint8_t> request(const std::string& key) { return bytes("requests", key); }
std::vector<uint8_t> init_response() {
  QByteArray raw = QByteArray::fromHex(blocks().value("init_211").toString().toLatin1());
  return {raw.begin(), raw.end()};
}

struct Display {
  DevMode current;
  std::vector<DevMode> modes;
};

struct RecordingEffects : agent::TabletEffects {
  std::vector<MessageBlock> sent;
  std::map<std::string, Display> displays;
  std::vector<std::pair<std::string, DevMode>> changes;
  int language_passes = 0;
  void notice(const std::string&, bool) override {}
  void request_display_list(const std::u16string&) override {}
  void send(MessageBlock block) override { sent.push_back(std::move(block)); }
  std::optional<DevMode> display_mode(const std::string& name, int num) override {
    auto it = displays.find(name);
    if (it == displays.end()) return std::nullopt;
    if (num == platform::ENUM_CURRENT_SETTINGS) return it->second.current;
    if (num < 0 || static_cast<size_t>(num) >= it->second.modes.size()) return std::nullopt;
    return it->second.modes[static_cast<size_t>(num)];
  }
  std::vector<int> overlays;  // the named displays of each list shown; -1 for a removal
  bool shown = false;
  void show_overlays(const TVLX_DISPLAY_LIST& list) override {
    shown = true;
    overlays.push_back(list.display_info_count);
  }
  void hide_overlays() override {
    shown = false;
    overlays.push_back(-1);
  }
  bool overlays_shown() const override { return shown; }
  int32_t change_display_mode(const std::string& name, const DevMode& m) override {
    changes.emplace_back(name, m);
    return platform::DISP_CHANGE_FAILED;  // logged, nothing else depends on it
  }
  void apply_page_language() override { ++language_passes; }
};

class SettingsPage : public testing::Test {
 protected:
  void SetUp() override {
    ClearStringTables();
    g_StringTables.text[LANGUAGE_ENGLISH] = {{"TL0029", "Extend"},     {"TL0030", "(Recommended)"},
                                             {"TL0034", "Full"},       {"TL0035", "Fit"},
                                             {"TL0036", "One to one"}, {"TL0019", "No tablet"}};
    SelectLanguage(LANGUAGE_ENGLISH);
    ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
    view.render();
    view.ProcessConnectStatusNotification(bytes("connect", "ipad:1"));
    effects.sent.clear();
  }
  void TearDown() override { ClearStringTables(); }

  // The items of a list as the browser shows them: text, with "*" after a
  // selected one; then "|" and the label's text.
  std::string dropdown(const char* id) {
    EXPECT_TRUE(h.settle());
    return h.eval(QStringLiteral("(function(){var l=document.getElementById('%1');"
                                 "return Array.prototype.map.call(l.nextElementSibling.children,function(li){"
                                 "return li.textContent+(li.classList.contains('selectedOptionItem')?'*':'');})"
                                 ".join(',')+'|'+l.textContent;})()").arg(id))
        .toString().toStdString();
  }

  // Opens the dropdown and clicks the item with that text as the user does,
  // then hands the page's external call to the view as the window does.
  void choose(const char* id, const std::string& item) {
    ASSERT_TRUE(h.settle());
    size_t before = h.events().externals.size();
    QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(item)}).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(h.eval(QStringLiteral("(function(){var l=document.getElementById('%1');l.click();"
                                      "var items=l.nextElementSibling.children,t=%2[0];"
                                      "for(var i=0;i<items.length;i++)if(items[i].textContent===t){items[i].click();return true;}"
                                      "return false;})()").arg(id, quoted)).toBool()) << item;
    ASSERT_TRUE(wait_until([&] { return h.events().externals.size() > before; }));
    const std::string& name = h.events().externals.back().first;
    if (name == "OnChangeSelectDisplay") view.OnChangeSelectDisplay();
    else if (name == "OnChangeSelectResolution") view.OnChangeSelectResolution();
    else if (name == "OnChangeSelectScaling") view.OnChangeSelectScaling();
    else FAIL() << name;
  }

  // A label the page did not get from one of its items.
  void label_is(const char* id, const char* text) {
    ASSERT_TRUE(h.mirror().call("setDropdownLabelText", {id, text}));
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.mirror().text(h.mirror().byId(id)), text);
  }

  void list_209(const std::string& key) {
    std::vector<uint8_t> body = bytes("list_209", key);
    view.GetCurrentDisplayList(&body);
  }

  PageHarness h;
  RecordingEffects effects;
  agent::TabletView view{h.mirror(), effects};
};

TEST_F(SettingsPage, DisplayItemsFollowTheEntriesAndTheChoiceSendsTheEntrysName) {
  list_209("three");
  // Request 214 goes with every display list; the rate and scaling behind the list are taken.
  EXPECT_EQ(effects.sent, std::vector<MessageBlock>{request("214:ipad")});
  EXPECT_EQ(effects.language_passes, 1);
  EXPECT_EQ(dropdown("select_display"), "1,3*|3");
  EXPECT_EQ(view.state().current()->frame_rate, 45);
  EXPECT_EQ(view.state().current()->display_scaling, 2);
  EXPECT_EQ(h.eval("document.getElementById('slidebar_frame').value").toString(), "2");
  EXPECT_EQ(dropdown("select_scaling"), "Full,Fit,One to one*|One to one");

  choose("select_display", "1");
  EXPECT_EQ(effects.sent.back(), request("206:three:1"));
  choose("select_display", "3");
  EXPECT_EQ(effects.sent.back(), request("206:three:3"));
  // A label naming no display with a name sends nothing.
  size_t sent = effects.sent.size();
  for (const char* label : {"2", "4", "0", "x"}) {
    label_is("select_display", label);
    view.OnChangeSelectDisplay();
  }
  EXPECT_EQ(effects.sent.size(), sent);

  // A name that fills its field goes out cut at 255 units with its NUL.
  list_209("long");
  choose("select_display", "1");
  EXPECT_EQ(effects.sent.back(), request("206:long:1"));
}

TEST_F(SettingsPage, TheExtendItemComesOnceAndSendsExtend) {
  list_209("three");
  view.OnVirtualDisplayAvailable(0);
  EXPECT_EQ(dropdown("select_display"), "1,3*|3");
  view.OnVirtualDisplayAvailable(1);
  view.OnVirtualDisplayAvailable(1);
  EXPECT_EQ(dropdown("select_display"), "1,3*,Extend|3");
  choose("select_display", "Extend");
  EXPECT_EQ(effects.sent.back(), request("206:extend"));
  // A rebuild of the display dropdown takes it away again.
  view.GetCurrentDisplayList(nullptr);
  EXPECT_EQ(dropdown("select_display"), "1,3*|3");
}

TEST_F(SettingsPage, ResolutionItemsTheRecommendedOneAndTheSwitch) {
  // Before sorting the last entry wider than 1299 is 1920 x 1200; it keeps the mark after.
  effects.displays["\\\\.\\DISPLAY3"] = {mode(2560, 1440),
                                         {mode(1920, 1080), mode(2560, 1440), mode(1920, 1200), mode(1024, 768, 50),
                                          mode(1280, 1024)}};
  list_209("three");
  EXPECT_EQ(dropdown("select_resolution"),
            "2560 x 1440*,1920 x 1200 (Recommended),1920 x 1080,1280 x 1024|2560 x 1440");
  choose("select_resolution", "1920 x 1200 (Recommended)");
  choose("select_resolution", "1280 x 1024");
  ASSERT_EQ(effects.changes.size(), 2u);
  EXPECT_EQ(effects.changes[0].first, "\\\\.\\DISPLAY3");
  EXPECT_EQ(effects.changes[0].second.pels_width, 1920u);
  EXPECT_EQ(effects.changes[0].second.pels_height, 1200u);
  EXPECT_EQ(effects.changes[0].second.bits_per_pel, 32u);
  EXPECT_EQ(effects.changes[1].second.pels_width, 1280u);
  EXPECT_EQ(effects.sent, std::vector<MessageBlock>{request("214:ipad")}) << "the core learns of it from Windows";

  // A label that matches no item rebuilds the list and switches nothing.
  label_is("select_resolution", "1 x 1");
  view.OnChangeSelectResolution();
  EXPECT_EQ(effects.changes.size(), 2u);
  EXPECT_EQ(dropdown("select_resolution"),
            "2560 x 1440*,1920 x 1200 (Recommended),1920 x 1080,1280 x 1024|2560 x 1440");

  // Six entries: no recommended item.
  effects.displays["\\\\.\\DISPLAY3"].modes.push_back(mode(1600, 900));
  effects.displays["\\\\.\\DISPLAY3"].modes.push_back(mode(1440, 900));
  list_209("three");
  EXPECT_EQ(dropdown("select_resolution"),
            "2560 x 1440*,1920 x 1200,1920 x 1080,1600 x 900,1440 x 900,1280 x 1024|2560 x 1440");
}

TEST_F(SettingsPage, ScalingChoicesSendTheirValue) {
  list_209("three");
  for (int value : {0, 1, 2}) {
    const char* texts[] = {"Full", "Fit", "One to one"};
    choose("select_scaling", texts[value]);
    EXPECT_EQ(effects.sent.back(), request("207:" + std::to_string(value))) << value;
    EXPECT_EQ(view.state().current()->display_scaling, value);
  }
  EXPECT_EQ(dropdown("select_scaling"), "Full,Fit,One to one*|One to one");
  size_t sent = effects.sent.size();
  label_is("select_scaling", "Stretch");
  view.OnChangeSelectScaling();
  EXPECT_EQ(effects.sent.size(), sent);
  EXPECT_EQ(dropdown("select_scaling"), "Full,Fit,One to one*|One to one");
}

TEST_F(SettingsPage, SliderStopsSendTheirRate) {
  list_209("three");
  const std::pair<const char*, int> stops[] = {{"1", 30}, {"2", 45}, {"3", 60}, {"4", 90}, {"5", 120}};
  for (const auto& [stop, rate] : stops) {
    ASSERT_TRUE(h.settle());
    size_t before = h.events().changes.size();
    h.eval(QStringLiteral("(function(){var s=document.getElementById('slidebar_frame');s.value='%1';"
                          "s.dispatchEvent(new Event('change',{bubbles:true}));})()").arg(stop));
    ASSERT_TRUE(wait_until([&] { return h.events().changes.size() > before; }));
    ASSERT_EQ(h.mirror().attr(h.events().changes.back().front(), "id"), "slidebar_frame");
    view.OnChangeSelectFrameRate();
    EXPECT_EQ(effects.sent.back(), request("208:" + std::to_string(rate))) << stop;
    EXPECT_EQ(view.state().current()->frame_rate, rate);
  }
  // A stored rate of no stop leaves the slider where it is.
  std::vector<uint8_t> body = bytes("list_209", "three");
  body[12425] = 75;
  view.GetCurrentDisplayList(&body);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.eval("document.getElementById('slidebar_frame').value").toString(), "5");
}

TEST_F(SettingsPage, ConnectTypeIcons) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"5:5", "png_229"}, {"0:5", "png_219"}, {"6:5", "png_219"}, {"1:5", "png_219"}, {"0:6", "png_222"},
      {"6:6", "png_222"}, {"5:6", "png_229"}, {"1:6", "png_229"}, {"5:0", "png_229"}, {"0:0", "png_229"},
  };
  std::string image = "document.getElementById('" +
                      blocks().value("tablets").toObject().value("ipad").toObject().value("uuid").toString().toStdString() +
                      "_type').getAttribute('src')";
  for (const auto& [states, expected] : cases) {
    view.UpdateDeviceConnectType(bytes("connect_type", states));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.eval(QString::fromStdString(image)).toString(), QStringLiteral("../images/%1.png").arg(expected))
        << states;
  }
}

TEST_F(SettingsPage, DisplayChangesAndTheResetAppliedOnce) {
  effects.displays["\\\\.\\DISPLAY2"] = {mode(1920, 1080), {mode(1920, 1080), mode(2732, 2048), mode(1280, 1024)}};
  effects.displays["\\\\.\\DISPLAY1"] = {mode(1920, 1080), {mode(1920, 1080)}};
  std::vector<uint8_t> virtual_list = bytes("lists", "virtual");
  // Another tablet's display change is ignored.
  view.ProcessDisplayChangedNotification(virtual_list, 2);
  EXPECT_TRUE(effects.sent.empty());
  EXPECT_EQ(view.displays().display_info_count, 0);
  view.ProcessDisplayChangedNotification(virtual_list, 1);
  EXPECT_EQ(effects.sent, std::vector<MessageBlock>{request("214:ipad")});
  EXPECT_EQ(dropdown("select_display"), "1,2*|2");
  EXPECT_TRUE(effects.changes.empty());

  // The reset: request 211, then the core's answer makes the tablet's settings the defaults.
  view.RequestInitClientConfig();
  EXPECT_EQ(effects.sent.back(), request("211"));
  view.ProcessInitClientConfig(init_response());
  EXPECT_TRUE(view.init_pending());
  EXPECT_EQ(view.state().current()->display_scaling, 0);
  EXPECT_EQ(view.state().current()->frame_rate, 120);
  // The next change of that tablet applies the recommended resolution to the virtual display, once.
  view.ProcessDisplayChangedNotification(virtual_list, 1);
  ASSERT_EQ(effects.changes.size(), 1u);
  EXPECT_EQ(effects.changes[0].first, "\\\\.\\DISPLAY2");
  EXPECT_EQ(effects.changes[0].second.pels_width, 2732u);
  EXPECT_FALSE(view.init_pending());
  EXPECT_EQ(dropdown("select_resolution"), "2732 x 2048 (Recommended),1920 x 1080*,1280 x 1024|1920 x 1080");
  view.ProcessDisplayChangedNotification(virtual_list, 1);
  EXPECT_EQ(effects.changes.size(), 1u);
  // With a real display selected the reset switches nothing.
  view.ProcessInitClientConfig(init_response());
  view.ProcessDisplayChangedNotification(bytes("lists", "real"), 1);
  EXPECT_EQ(effects.changes.size(), 1u);
  EXPECT_FALSE(view.init_pending());
}

// The core posts each notice from a thread of its own, so a tablet's
// display list may reach the window before its connect notice: the list is
// kept and fills the dropdowns once that tablet is the current one.
TEST_F(SettingsPage, ADisplayListBeforeItsConnectNoticeFillsTheListsOnConnect) {
  effects.displays["\\\\.\\DISPLAY2"] = {mode(1920, 1080), {mode(1920, 1080), mode(2732, 2048)}};
  effects.displays["\\\\.\\DISPLAY1"] = {mode(1920, 1080), {mode(1920, 1080)}};
  // A window that has heard of no tablet yet.
  agent::TabletView first{h.mirror(), effects};
  first.render();
  ASSERT_EQ(dropdown("select_display"), "|");
  effects.sent.clear();

  first.ProcessDisplayChangedNotification(bytes("lists", "virtual"), 1);
  EXPECT_TRUE(effects.sent.empty()) << "no tablet is current yet";
  EXPECT_EQ(dropdown("select_display"), "|");
  // An Android tablet's list stays its own.
  first.ProcessDisplayChangedNotification(bytes("lists", "real"), 2);
  first.ProcessConnectStatusNotification(bytes("connect", "ipad:1"));
  EXPECT_EQ(effects.sent, std::vector<MessageBlock>{request("214:ipad")});
  EXPECT_EQ(dropdown("select_display"), "1,2*|2");
  EXPECT_EQ(dropdown("select_resolution"), "2732 x 2048 (Recommended),1920 x 1080*|1920 x 1080");

  // Applied once: the same tablet's connect notice again brings no old list back.
  first.ProcessConnectStatusNotification(bytes("connect", "ipad:1"));
  EXPECT_EQ(effects.sent.size(), 1u);
  // The Android tablet's kept list comes with it.
  first.ProcessConnectStatusNotification(bytes("connect", "android:1"));
  ASSERT_FALSE(effects.sent.empty());
  EXPECT_EQ(effects.sent.back(), request("214:android"));
  EXPECT_EQ(dropdown("select_display"), "1*,2|1");
  // A list kept for a tablet whose disconnect notice comes next (it went
  // before its connect notice) is dropped with it.
  first.ProcessConnectStatusNotification(bytes("connect", "android:2"));
  first.ProcessDisplayChangedNotification(bytes("lists", "virtual"), 2);
  first.ProcessConnectStatusNotification(bytes("connect", "android:2"));
  effects.sent.clear();
  first.ProcessConnectStatusNotification(bytes("connect", "android:1"));
  EXPECT_TRUE(effects.sent.empty());
}

TEST_F(SettingsPage, OverlaysFollowTheDisplayDropdownsClicksAndFocus) {
  list_209("three");
  ASSERT_TRUE(h.settle());
  // The page reports the dropdown's click and its losing the focus (a page
  // without a view has no focus to lose: the event is dispatched).
  h.eval("var l=document.getElementById('select_display');l.click();"
         "l.dispatchEvent(new FocusEvent('focusout',{bubbles:true}));");
  ASSERT_TRUE(wait_until([&] { return !h.events().focus_outs.empty() && !h.events().clicks.empty(); }));
  EXPECT_EQ(agent::event_element_id(h.mirror(), h.events().clicks.back()), "select_display");
  EXPECT_EQ(h.mirror().attr(h.events().focus_outs.back().front(), "id"), "select_display");
  view.OnClickSelectDisplay();
  view.OnClickSelectDisplay();
  view.OnClickSelectDisplay();
  view.OnFocusOutSelectDisplay();
  view.OnFocusOutSelectDisplay();
  EXPECT_EQ(effects.overlays, (std::vector<int>{3, -1, 3, -1}));
}

TEST(SettingsRequests, AutoStartAndResetBlocks) {
  const std::u16string uuid = QString::fromStdString(
      blocks().value("tablets").toObject().value("ipad").toObject().value("uuid").toString().toStdString()).toStdU16String();
  EXPECT_EQ(agent::set_auto_start_request(uuid, 0), request("212:0"));
  EXPECT_EQ(agent::set_auto_start_request(uuid, 1), request("212:1"));
  EXPECT_EQ(agent::init_client_config_request(uuid), request("211"));
  EXPECT_EQ(agent::virtual_display_available_request(2), request("214:android"));
}

}  // namespace
}  // namespace tvlx::test
