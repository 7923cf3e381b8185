// The tablets on the real main page: connect notices built by Python's
// struct from the message layout drive the strip, the current tablet, the
// notices and the requests. Tablet names are hostile; they must show as
// text, and a disconnect must remove that tablet's item and no other.
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "agent/ui/string_tables.h"
#include "agent/ui/tablet_view.h"
#include "page_harness.h"
#include "python_json.h"

namespace tvlx::test {
namespace {

using agent::TabletView;

// Both halves of the script's JSON, looked up by the tests' short tablet names. A tablet entry
// holds its uuid and name; a block is hex text under a key of tablet and status.
struct Blocks {
  QJsonObject tablets, blocks;
};

// The script runs on the first call only. The static keeps its result for the rest of the process,
// so the expected names and uuids come from the same run as the blocks.
const Blocks& python_blocks() {
  static Blocks b = [] {
    QJsonObject all = run_python_json(TVLX_PYTHON, TVLX_TABLET_BLOCKS);
    return Blocks{all.value("tablets").toObject(), all.value("blocks").toObject()};
  }();
  return b;
}

std::vector<uint8_t> block(const std::string& tablet, int status) {
  // The key joins tablet and status, so ("markup", 1) looks up "markup:1". An unknown key yields
  // an empty string and so zero bytes, which the size check below reports together with the
  // tablet's name.
  QByteArray raw = QByteArray::fromHex(python_blocks().blocks.value(QString::fromStdString(tablet + ":" + std::to_string(status))).toString().toLatin1());
  EXPECT_EQ(raw.size(), 808) << tablet;
  return {raw.begin(), raw.end()};
}

std::string uuid(const std::string& tablet) {
  return python_blocks().tablets.value(QString::fromStdString(tablet)).toObject().value("uuid").toString().toStdString();
}
std::string name(const std::string& tablet) {
  return python_blocks().tablets.value(QString::fromStdString(tablet)).toObject().value("name").toString().toStdString();
}

// Keeps notices and requests in the order they were made. Everything about display modes is
// answered with nothing or a failure, and sent blocks are dropped, so no test here touches a real
// display or connection.
struct RecordingEffects : agent::TabletEffects {
  std::vector<std::pair<std::string, bool>> notices;
  std::vector<std::string> requests;
  void notice(const std::string& text, bool connected) override { notices.emplace_back(text, connected); }
  // The id arrives as UTF-16 and is kept as UTF-8, so it compares directly with what uuid()
  // returns.
  void request_display_list(const std::u16string& id) override { requests.push_back(QString::fromStdU16String(id).toStdString()); }
  void send(agent::MessageBlock) override {}
  std::optional<platform::DevMode> display_mode(const std::string&, int) override { return std::nullopt; }
  int32_t change_display_mode(const std::string&, const platform::DevMode&) override { return platform::DISP_CHANGE_FAILED; }
};

class TabletPage : public testing::Test {
 protected:
  void SetUp() override {
    // The tables are global to the process, so entries of an earlier test are dropped before this
    // one's are set.
    ClearStringTables();
    // The notices expected below have the bare name in place of "([DEVICE_NAME])": the parentheses
    // are replaced along with the placeholder.
    g_StringTables.text[LANGUAGE_ENGLISH] = {{"TL0211", "idle"}, {"TL0212", "([DEVICE_NAME]) connected"},
                                             {"TL0213", "([DEVICE_NAME]) gone"}, {"TL0019", "No tablet"}};
    SelectLanguage(LANGUAGE_ENGLISH);
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a page
    // that did not load.
    ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
  }
  void TearDown() override { ClearStringTables(); }

  // What the page shows, read by the browser: [item id, inner id, image id, label text] per strip item.
  QJsonArray strip() {
    EXPECT_TRUE(h.settle());
    // A child without a connected_device element inside gives just its id, as the placeholder
    // does. For a tablet the last value counts all elements below the inner one: an image and a
    // label make 2, and a name parsed as markup would raise it.
    QString json = h.eval(
        "JSON.stringify(Array.prototype.map.call(document.getElementById('right_option_top').children,function(d){"
        "var c=d.firstElementChild;if(!c||c.className!=='connected_device')return [d.id];"
        "return [d.id,c.id,c.querySelector('img').id,c.querySelector('label').innerText,c.querySelectorAll('*').length];}))")
                       .toString();
    // Checked on each reading of the strip: no script out of a name has set window.hacked, and no
    // name has become a bold element.
    EXPECT_TRUE(h.eval("window.hacked===undefined&&document.querySelectorAll('#right_option_top b').length===0").toBool());
    return QJsonDocument::fromJson(json.toUtf8()).array();
  }
  // The row strip() must return for this tablet, in the same order of values. The outer id, inner
  // id and image id all derive from the uuid, so two tablets with one name still differ.
  static QJsonArray item(const std::string& tablet) {
    QString u = QString::fromStdString(uuid(tablet));
    return {"device_option_" + u, u, u + "_type", QString::fromStdString(name(tablet)), 2};
  }
  // One digit per control in the order of the ids below, 1 for disabled: "11111" means all five
  // are off, "00000" all five usable.
  std::string disabled() {
    EXPECT_TRUE(h.settle());
    return h.eval("['select_display','slidebar_frame','select_resolution','select_scaling','ButtonInit']"
                  ".map(function(i){return document.getElementById(i).disabled?1:0;}).join('')")
        .toString().toStdString();
  }
  // Call it only while a tablet is current, since the record is read without asking whether there
  // is one.
  std::string current() { return QString::fromStdU16String(view.state().current()->record.uuid).toStdString(); }

  // The order of these members matters: the view is built on the mirror and the effects, so it
  // comes last and is destroyed first.
  PageHarness h;
  RecordingEffects effects;
  TabletView view{h.mirror(), effects};
};

TEST_F(TabletPage, HostileNamesShowAsTextAndLeaveByTheirUuid) {
  view.render();
  EXPECT_EQ(strip(), (QJsonArray{QJsonArray{"not_connected_device"}}));
  EXPECT_EQ(disabled(), "11111");
  for (const char* t : {"markup", "quote", "twin", "long"}) view.ProcessConnectStatusNotification(block(t, 1));
  // The fourth tablet is listed and current but gets no strip item.
  EXPECT_EQ(strip(), (QJsonArray{item("markup"), item("quote"), item("twin")}));
  EXPECT_EQ(view.state().connected().size(), 4u);
  // Each connect makes its tablet current, so after four of them the last one is, strip item or
  // not.
  EXPECT_EQ(current(), uuid("long"));
  EXPECT_EQ(view.state().current()->display_scaling, 2);
  EXPECT_EQ(view.state().current()->frame_rate, 90);
  EXPECT_EQ(disabled(), "00000");
  EXPECT_EQ(effects.notices.size(), 4u);
  EXPECT_EQ(effects.notices[0], std::make_pair(name("markup") + " connected", true));
  EXPECT_EQ(effects.notices[3], std::make_pair(name("long") + " connected", true));

  // The later of two tablets with the same name goes; the earlier stays.
  view.ProcessConnectStatusNotification(block("twin", 2));
  // The place that became free is not given to the fourth tablet, which stays listed without an
  // item.
  EXPECT_EQ(strip(), (QJsonArray{item("markup"), item("quote")}));
  EXPECT_EQ(effects.notices.back(), std::make_pair(name("twin") + " gone", false));
  EXPECT_EQ(current(), uuid("long"));
  // Exactly one request after four connects and one disconnect: connecting asks for no display
  // list, while the disconnect asks for that of the tablet which is current afterwards.
  EXPECT_EQ(effects.requests, std::vector<std::string>{uuid("long")});
  EXPECT_EQ(disabled(), "00000");
}

TEST_F(TabletPage, TheLastDisconnectDisablesAndEmptiesTheControls) {
  view.render();
  view.ProcessConnectStatusNotification(block("quotes", 1));
  view.ProcessConnectStatusNotification(block("markup", 1));
  // The label and both lists get content first; otherwise the check for empty controls at the end
  // would pass without anything having been cleared.
  ASSERT_TRUE(h.mirror().call("setDropdownLabelText", {"select_scaling", "Full"}));
  for (const char* list : {"select_display_list", "select_scaling_list"}) {
    agent::DomHandle li = h.mirror().create("li");
    ASSERT_TRUE(h.mirror().setText(li, "1"));
    ASSERT_TRUE(h.mirror().append(h.mirror().byId(list), li));
  }
  // The current tablet goes: the remaining one becomes current and its displays are asked for.
  view.ProcessConnectStatusNotification(block("markup", 2));
  EXPECT_EQ(current(), uuid("quotes"));
  EXPECT_EQ(effects.requests, std::vector<std::string>{uuid("quotes")});
  EXPECT_EQ(strip(), (QJsonArray{item("quotes")}));
  view.ProcessConnectStatusNotification(block("quotes", 2));
  EXPECT_EQ(effects.requests.size(), 1u) << "nothing is asked when no tablet remains";
  // The strip is left with no children at all; the not_connected_device element shown before the
  // first connect does not come back.
  EXPECT_EQ(strip(), QJsonArray{});
  EXPECT_EQ(disabled(), "11111");
  // childNodes counts text as well as elements, so the label text set above must be gone too. The
  // three counts are joined into one string, hence "000".
  EXPECT_EQ(h.eval("['select_display_list','select_scaling_list','select_scaling'].map(function(i){"
                   "return document.getElementById(i).childNodes.length;}).join('')").toString().toStdString(), "000");
}

TEST_F(TabletPage, RepeatedConnectIdleAndUnknownStatuses) {
  view.render();
  view.ProcessConnectStatusNotification(block("markup", 1));
  view.ProcessConnectStatusNotification(block("twin", 1));
  // The count so far is the baseline: a repeated connect must leave it alone, and the idle notice
  // must raise it by exactly one.
  size_t notices = effects.notices.size();
  // Already listed: current again, but no notice and no second item.
  view.ProcessConnectStatusNotification(block("markup", 1));
  EXPECT_EQ(effects.notices.size(), notices);
  EXPECT_EQ(current(), uuid("markup"));
  EXPECT_EQ(strip(), (QJsonArray{item("markup"), item("twin")}));
  // Status 0: the idle notice, the current tablet kept.
  view.ProcessConnectStatusNotification(block("quote", 0));
  EXPECT_EQ(effects.notices.back(), std::make_pair(std::string("idle"), false));
  EXPECT_EQ(current(), uuid("markup"));
  // Another status only updates the current tablet.
  view.ProcessConnectStatusNotification(block("quote", 7));
  EXPECT_EQ(effects.notices.size(), notices + 1);
  // The quote tablet never connected here, yet it becomes current while the list stays at two:
  // being current does not require being listed.
  EXPECT_EQ(current(), uuid("quote"));
  EXPECT_EQ(view.state().connected().size(), 2u);
  // A short copy changes nothing.
  std::vector<uint8_t> short_block = block("long", 1);
  // One byte less than the 808 of a full block. The rest is a valid connect for a new tablet, so
  // if it were accepted, both the current tablet and the list size would change.
  short_block.resize(807);
  view.ProcessConnectStatusNotification(short_block);
  EXPECT_EQ(current(), uuid("quote"));
  EXPECT_EQ(view.state().connected().size(), 2u);
}

TEST_F(TabletPage, AClickOnAStripTabletMakesItCurrent) {
  view.render();
  for (const char* t : {"markup", "quote", "twin"}) view.ProcessConnectStatusNotification(block(t, 1));
  ASSERT_TRUE(h.settle());
  // The click lands on the label inside the item, so the view has to work out the tablet from an
  // inner element.
  std::string click = "document.getElementById('device_option_" + uuid("quote") + "').querySelector('label').click()";
  h.eval(QString::fromStdString(click));
  // The click comes back from the browser asynchronously, so it must be waited for before its
  // event can be handed to the view.
  ASSERT_TRUE(wait_until([&] { return !h.events().clicks.empty(); }));
  EXPECT_TRUE(view.OnChangeOptionDevice(h.events().clicks.back()));
  EXPECT_EQ(current(), uuid("quote"));
  EXPECT_EQ(effects.requests, std::vector<std::string>{uuid("quote")});
  // A click elsewhere is not the strip's.
  h.eval("document.getElementById('ButtonInitLabel').click()");
  // Waiting for the second event keeps back() from still being the click on the strip.
  ASSERT_TRUE(wait_until([&] { return h.events().clicks.size() == 2; }));
  EXPECT_FALSE(view.OnChangeOptionDevice(h.events().clicks.back()));
  EXPECT_EQ(effects.requests.size(), 1u);
}

// Does without the fixture, whose SetUp loads the page before the test body starts. Here the
// notices must come first.
TEST(TabletPageLoad, TabletsNotifiedBeforeThePageAreDrawnWhenItIsReady) {
  PageHarness h;
  RecordingEffects effects;
  TabletView view(h.mirror(), effects);
  view.ProcessConnectStatusNotification(block("quote", 1));
  view.ProcessConnectStatusNotification(block("twin", 1));
  // Only the number of notices is checked, because this test fills no string tables.
  EXPECT_EQ(effects.notices.size(), 2u);
  ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
  // Nothing new is notified after the load, so the two items must come from the state the view
  // kept while there was no page.
  view.render();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.eval("document.getElementById('right_option_top').children.length").toInt(), 2);
  EXPECT_EQ(h.eval("document.getElementById('not_connected_device')===null").toBool(), true);
  EXPECT_EQ(h.eval("document.getElementById('ButtonInit').disabled").toBool(), false);
}

}  // namespace
}  // namespace tvlx::test
