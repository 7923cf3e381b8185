// The main page's texts on the real page with the shipped language tables:
// the language pass in every language (line breaks included, every coded
// element reached, screenshots kept), the language choice, the auto-start
// switch with its request checked against Python's struct, the version,
// Wi-Fi and tray labels, and the look of a long tablet name and of the
// controls' face in every language (screenshots kept).
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <map>

#include "agent/ui/diagnosis_view.h"
#include "agent/ui/main_page.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/tablet_view.h"
#include "common/plist/plist_read.h"
#include "page_harness.h"
#include "platform/files/file_io.h"
#include "python_json.h"

namespace tvlx::test {
namespace {

using agent::MessageBlock;

// Runs the main page with the shipped language tables and compares what the browser renders with
// those tables. Effects replaces the system side: it records requests, profile values, schedules
// and the tooltip in memory. Incoming messages and expected requests come as hex from a Python
// script, so the byte layouts are checked against an independent encoder. Page texts arrive
// through the journal, so helpers settle before they read, and the tables are global, so each test
// loads them first and clears them at the end.
Plist::dictionary_type shipped_texts() {
  std::string bytes = platform::read_file(std::string(TVLX_STRING_TABLES) + "/lang_tl.xml", 1 << 20).value();
  Plist::dictionary_type root;
  Plist::readPlistDictionary(bytes.data(), static_cast<int64_t>(bytes.size()), root);
  return root;
}

const QJsonObject& blocks() {
  // The script runs on the first call only; later calls in the process share its result.
  static QJsonObject all = run_python_json(TVLX_PYTHON, TVLX_DISPLAY_BLOCKS);
  return all;
}
std::vector<uint8_t> bytes(const char* group, const char* key) {
  // Each block is stored as hex text under its group and key. A group or key that does not exist
  // gives an empty vector, not an error.
  QByteArray raw = QByteArray::fromHex(blocks().value(group).toObject().value(key).toString().toLatin1());
  return {raw.begin(), raw.end()};
}

// One object serves both views, so a test sees the requests of the tablet side and the page side
// in a single list, in the order they were sent.
struct Effects : agent::TabletEffects, agent::MainPageEffects {
  std::vector<MessageBlock> sent;
  std::map<std::string, int> profile;
  std::vector<bool> schedules;
  std::string tooltip;
  uint16_t system_language = 0x09;
  void notice(const std::string&, bool) override {}
  void request_display_list(const std::u16string&) override {}
  void send(MessageBlock block) override { sent.push_back(std::move(block)); }
  // Every display offers the same three modes, the first current.
  std::optional<platform::DevMode> display_mode(const std::string&, int num) override {
    const uint32_t sizes[3][2] = {{2560, 1440}, {1920, 1080}, {1280, 1024}};
    // A request for the current mode is mapped to entry 0 before the range check. Number 1 gives
    // 1920 by 1080, and number 3 gives nothing, which ends an enumeration.
    int index = num == platform::ENUM_CURRENT_SETTINGS ? 0 : num;
    if (index < 0 || index > 2) return std::nullopt;
    platform::DevMode m;
    m.pels_width = sizes[index][0];
    m.pels_height = sizes[index][1];
    m.display_frequency = 60;
    return m;
  }
  int32_t change_display_mode(const std::string&, const platform::DevMode&) override {
    // Every mode change is reported as failed, so no test can rely on a switch of the display.
    return platform::DISP_CHANGE_FAILED;
  }
  int profile_int(const std::string& key, int fallback) override {
    // A missing key gives the caller's fallback, so clearing the map is enough to act as a profile
    // that was never written.
    auto it = profile.find(key);
    return it == profile.end() ? fallback : it->second;
  }
  void write_profile_int(const std::string& key, int value) override { profile[key] = value; }
  void schedule_auto_start(bool on) override { schedules.push_back(on); }
  std::string program_version() override { return "2.0.11.0"; }
  uint16_t ui_language() override { return system_language; }
  void set_tray_tooltip(const std::string& text) override { tooltip = text; }
};

class MainPageTexts : public testing::Test {
 protected:
  void SetUp() override {
    // Loaded before any test completes a document, because the language pass takes its texts from
    // these tables.
    LoadLanguageTexts(shipped_texts());
    ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
  }
  // The tables outlive the fixture, and without this the next test would start with them filled.
  void TearDown() override { ClearStringTables(); }

  // The texts of a language as the page must show them (innerText reads a <br> as LF).
  static QJsonObject texts(int language) {
    QJsonObject out;
    for (const auto& [code, text] : g_StringTables.text[language]) {
      QString shown = QString::fromStdString(text);
      // The tables separate lines with CR LF, while the page reports a single LF.
      out.insert(QString::fromStdString(code), shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    return out;
  }

  // Every element whose first class token is a text code: "code:shown" where the page
  // differs from the table or the table lacks the code, and the count of coded elements.
  std::pair<QStringList, int> coded_elements(int language) {
    // Without this the page could still show the texts of the language before.
    EXPECT_TRUE(h.settle());
    // The table goes into the script as a JSON literal, which is also a valid JavaScript object,
    // so quotes and line breaks in the texts need no further escaping.
    QString table = QString::fromUtf8(QJsonDocument(texts(language)).toJson(QJsonDocument::Compact));
    // Only the first class token is tested: "TL0015 extra" counts and "extra TL0015" does not. A
    // code missing from the table compares with undefined, so it is reported like a wrong text.
    QJsonObject r = QJsonDocument::fromJson(
                        h.eval(QStringLiteral("(function(t){var bad=[],n=0;"
                                              "Array.prototype.forEach.call(document.querySelectorAll('[class]'),function(e){"
                                              "var c=e.getAttribute('class').split(' ')[0];if(!/^TL[0-9]{4}/.test(c))return;++n;"
                                              "if(e.innerText!==t[c])bad.push(c+':'+e.innerText);});"
                                              "return JSON.stringify({bad:bad,n:n});})(%1)").arg(table))
                            .toString().toUtf8())
                        .object();
    return {r.value("bad").toVariant().toStringList(), r.value("n").toInt()};
  }

  std::string shown(const char* script) {
    EXPECT_TRUE(h.settle());
    // Numbers come back as text, so callers compare with strings such as "1".
    return h.eval(QString::fromUtf8(script)).toString().toStdString();
  }

  // A window's first page: the objects of a new window on a freshly loaded
  // page in the language, the tablet connected and its displays listed.
  struct FirstPage {
    FirstPage(PageHarness& h, Effects& e) : tablets(h.mirror(), e), page(h.mirror(), tablets, e) {}
    // Declared before the page, which is constructed with a reference to it: built first and
    // destroyed last.
    agent::TabletView tablets;
    agent::MainPage page;
  };
  std::unique_ptr<FirstPage> first_page_with(int language, const char* tablet) {
    if (!h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html")))) return nullptr;
    auto first = std::make_unique<FirstPage>(h, effects);
    effects.profile.clear();
    // Has to be set before the document is completed below, since that is when the language is
    // chosen. Clearing first drops what an earlier round stored.
    effects.profile["selected_language"] = language;
    // The tablet connects before the page is completed and the display list follows after it, so
    // both orders of message and page are exercised.
    first->tablets.ProcessConnectStatusNotification(bytes("connect", tablet));
    first->page.OnDocumentComplete();
    std::vector<uint8_t> list = bytes("list_209", "three");
    // The list is a named local because it is passed by address; it only has to last for this
    // call.
    first->tablets.GetCurrentDisplayList(&list);
    first->tablets.OnVirtualDisplayAvailable(1);
    return first;
  }

  // After the journal is confirmed, three animation frames, then a picture
  // that differs from the last one kept (the compositor may still hand over
  // the frame before the change).
  void screenshot(QWebEngineView& view, const std::string& name) {
    ASSERT_TRUE(h.settle());
    // An image still loading would leave a gap in the picture.
    ASSERT_TRUE(wait_until([&] {
      return h.eval("Array.prototype.every.call(document.images,function(i){return i.complete;})").toBool();
    }));
    // The counter is reset for each picture, or the count left by an earlier one would end the
    // wait at once.
    h.eval("window.__frames = 0; (function f() { if (++window.__frames < 3) requestAnimationFrame(f); })();");
    ASSERT_TRUE(wait_until([&] { return h.eval("window.__frames").toInt() >= 3; }));
    QImage picture;
    ASSERT_TRUE(wait_until([&] {
      picture = view.grab().toImage();
      int dark = 0;
      for (int y = 0; !picture.isNull() && y < picture.height(); y += 2) {
        // Looks at every second pixel in both directions, 420 by 301 samples for an 840 by 602
        // picture. More than 200 of them must be dark, which rules out a blank frame.
        for (int x = 0; x < picture.width(); x += 2) dark += qGray(picture.pixel(x, y)) < 96;
      }
      // Two calls in a row need a visible change between them; with an identical look the wait
      // runs out and the test fails.
      return dark > 200 && picture != last_shot_;
    })) << name;
    last_shot_ = picture;
    picture.save(QString::fromStdString(artifact_folder() + "/" + name + ".png"));
  }

  QImage last_shot_;
  // The harness and the effects are declared before the two views because the initialisers below
  // use them. Moving them down would hand out references to objects not yet built.
  PageHarness h;
  Effects effects;
  std::unique_ptr<agent::TabletView> tablets_ = std::make_unique<agent::TabletView>(h.mirror(), effects);
  std::unique_ptr<agent::MainPage> page_ = std::make_unique<agent::MainPage>(h.mirror(), *tablets_, effects);
  // Plain names for the owned objects, so tests need no pointer syntax.
  agent::TabletView& tablets = *tablets_;
  agent::MainPage& page = *page_;
};

TEST_F(MainPageTexts, EveryLanguageReachesEveryCodedElement) {
  struct Case {
    int stored;  // "selected_language" in the profile, -1 none
    uint16_t system;
    int shown;
    const char* shot;
  };
  // Without a stored value the system language decides: 0x12 leads to Korean and 0x7C04 to
  // Chinese. A stored 1 or 2 wins over the system. A stored 7 is no known language and gives
  // English, even though the system value of that row would give Korean.
  const Case cases[] = {{-1, 0x12, LANGUAGE_KOREAN, "main_page_korean"},
                        {1, 0x12, LANGUAGE_ENGLISH, "main_page_english"},
                        {2, 0x09, LANGUAGE_CHINESE, "main_page_chinese"},
                        {-1, 0x7C04, LANGUAGE_CHINESE, nullptr},
                        {7, 0x12, LANGUAGE_ENGLISH, nullptr}};
  QWebEngineView view;
  view.setPage(&h.page());
  view.resize(840, 602);
  view.show();
  int coded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // A window's first page: the objects of a new window.
    ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
    agent::TabletView fresh_tablets(h.mirror(), effects);
    agent::MainPage fresh(h.mirror(), fresh_tablets, effects);
    // Each row starts from an empty profile, so a value written in one row cannot decide the
    // language of the next.
    effects.profile.clear();
    if (c.stored != -1) effects.profile["selected_language"] = c.stored;
    effects.system_language = c.system;
    fresh.OnDocumentComplete();
    // Runs after the language pass and settles by itself, so the count and the mismatches describe
    // the finished page.
    auto [bad, n] = coded_elements(c.shown);
    EXPECT_TRUE(bad.isEmpty()) << bad.join(QStringLiteral(" | ")).toStdString();
    // The page's coded elements are all there, the not-connected note among them.
    if (coded == 0) coded = n;
    // The first row sets the count and the others must match it, so a pass that drops or adds a
    // coded element in one language is noticed.
    EXPECT_EQ(n, coded);
    EXPECT_GE(n, 26);
    // The line break in the table's text must become one real break element.
    EXPECT_EQ(shown("document.querySelectorAll('#not_connected_device label br').length"), "1");
    const auto& table = g_StringTables.text[c.shown];
    // The placeholder is 19 characters long and is replaced by the version the effects report. If
    // a table text lacked it, find would return npos and replace would throw.
    EXPECT_EQ(shown("document.getElementById('version_string').innerText"),
              std::string(table.at("TL0254")).replace(table.at("TL0254").find("([PROGRAM_VERSION])"), 19, "2.0.11.0"));
    EXPECT_EQ(shown("document.getElementById('ts-label').innerText"), table.at("TL0039"));
    // The profile has no auto-start entry here, so the switch shows its default, which is on.
    EXPECT_TRUE(h.eval("document.getElementById('toggleSwitch').checked").toBool());
    const char* names[] = {"TL0041", "TL0042", "TL0043"};
    EXPECT_EQ(shown("document.getElementById('select_language').textContent"), table.at(names[c.shown]));
    // The blank after "optionItem" belongs to the class name the page sets, so the expected
    // strings keep it. For the stored 7 no item is marked, although the dropdown's label names
    // English.
    EXPECT_EQ(shown("Array.prototype.map.call(document.querySelectorAll('#select_language_list li'),"
                    "function(l){return l.className;}).join('|')"),
              std::string(c.stored == 7 ? "optionItem |optionItem |optionItem "  // no item is language 7
                          : c.shown == 0 ? "optionItem selectedOptionItem|optionItem |optionItem "
                          : c.shown == 1 ? "optionItem |optionItem selectedOptionItem|optionItem "
                                         : "optionItem |optionItem |optionItem selectedOptionItem"));
    EXPECT_EQ(effects.tooltip, table.at("TL0012"));
    EXPECT_EQ(effects.schedules.back(), true) << "the logon task follows the stored flag";
    EXPECT_EQ(shown("[document.getElementById('start_diagnosis').disabled,"
                    "document.getElementById('btn_dig_recovery').disabled].join()"), "false,true");
    if (c.shot != nullptr) screenshot(view, c.shot);
  }
  // Takes the harness's page out of the view before the view is destroyed.
  view.setPage(nullptr);
}

TEST_F(MainPageTexts, TitleKeysLanguageChoiceAndTheWifiLabel) {
  page.OnDocumentComplete();
  // An element with a title and a code class takes the title's text.
  agent::DomHost& dom = h.mirror();
  agent::DomHandle label = dom.create("label");
  dom.setAttr(label, "class", "TL0015 extra");
  // Title and class carry different codes on purpose: the label must end with the text of TL0016,
  // which shows that the title wins over the class.
  dom.setAttr(label, "title", "TL0016");
  dom.setAttr(label, "id", "titled");
  // The label has to be in the document before the language pass, which works on the page's
  // elements.
  dom.append(dom.byId("right_setting"), label);
  page.ApplyPageLanguage();
  EXPECT_EQ(dom.text(dom.byId("titled")), LookupText("TL0016"));

  // The label the refresh wrote stays through a language change until the next refresh.
  page.SetWifiStateLabel("");
  // Read while English is still in force, because the lookup follows the current language. It is
  // compared again after the change to Chinese.
  std::string english_none = *LookupText("TL0018");
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(shown("document.getElementById('wifi_state').innerText"), english_none);
  ASSERT_TRUE(h.mirror().call("setDropdownLabelText", {"select_language", "中文"}));
  // The handler learns the choice from the dropdown's label, so the new label has to be in the
  // mirror before the handler runs.
  ASSERT_TRUE(h.settle());
  page.OnChangeSelectSetLanguage();
  EXPECT_EQ(page.language(), LANGUAGE_CHINESE);
  EXPECT_EQ(effects.profile["selected_language"], LANGUAGE_CHINESE);
  EXPECT_EQ(shown("document.getElementById('option_label').innerText"), g_StringTables.text[2].at("TL0015"));
  // The language pass leaves this label alone; only the next call with an empty name writes the
  // Chinese text.
  EXPECT_EQ(shown("document.getElementById('wifi_state').innerText"), english_none);
  page.SetWifiStateLabel("");
  EXPECT_EQ(shown("document.getElementById('wifi_state').innerText"), g_StringTables.text[2].at("TL0018"));
  EXPECT_EQ(shown("document.getElementById('img_wifi_state').getAttribute('src')+'|'+"
                  "document.getElementById('wifi_state').style.color"),
            "../images/png_222.png|rgb(120, 120, 120)");
  // The name holds tags and quotes and must appear letter for letter. A name also changes the
  // picture and the colour from the pair shown for no network.
  page.SetWifiStateLabel("Home <b>net</b> \"5G\"");
  EXPECT_EQ(shown("document.getElementById('wifi_state').innerText+'|'+"
                  "document.getElementById('img_wifi_state').getAttribute('src')+'|'+"
                  "document.getElementById('wifi_state').style.color"),
            "Home <b>net</b> \"5G\"|../images/png_223.png|rgb(34, 33, 39)");

  // A chosen text that is no language's name selects English.
  ASSERT_TRUE(h.mirror().call("setDropdownLabelText", {"select_language", "Klingon"}));
  ASSERT_TRUE(h.settle());
  page.OnChangeSelectSetLanguage();
  EXPECT_EQ(page.language(), LANGUAGE_ENGLISH);
  EXPECT_EQ(shown("document.getElementById('option_label').innerText"), g_StringTables.text[1].at("TL0015"));
}

TEST_F(MainPageTexts, TheAutoStartSwitchFollowsTheClicks) {
  tablets.ProcessConnectStatusNotification(bytes("connect", "ipad:1"));
  page.OnDocumentComplete();
  // Connecting and completing the page may have sent requests of their own; the test looks only at
  // those caused by the clicks.
  effects.sent.clear();
  // The switch starts on, so the first click turns it off and the second on again, which gives the
  // order 0, 1.
  for (int flag : {0, 1}) {
    ASSERT_TRUE(h.settle());
    // The harness keeps all change events, so the wait looks for one more than before this click.
    size_t before = h.events().changes.size();
    h.eval("document.getElementById('toggleSwitch').click()");
    ASSERT_TRUE(wait_until([&] { return h.events().changes.size() > before; }));
    // Called only after the event has arrived, because by then the mirror holds the new state of
    // the switch that the handler reads.
    page.OnChangeToggleSwitch();
    EXPECT_EQ(page.auto_start(), flag);
    EXPECT_EQ(effects.schedules.back(), flag == 1);
    EXPECT_EQ(effects.profile["auto_start"], flag);
    // The whole request is compared with the bytes from Python, header included, not only its
    // flag.
    EXPECT_EQ(effects.sent.back(), bytes("requests", flag ? "212:1" : "212:0"));
    EXPECT_EQ(shown("document.getElementById('ts-label').innerText"), *LookupText(flag ? "TL0039" : "TL0040"));
  }
}

TEST(MainPageLoad, MessagesBeforeThePageAreShownWhenItIsComplete) {
  // This test does without the fixture, whose set-up would already have loaded the page, so it
  // loads and clears the tables itself.
  LoadLanguageTexts(shipped_texts());
  PageHarness h;
  Effects effects;
  agent::TabletView tablets(h.mirror(), effects);
  agent::MainPage page(h.mirror(), tablets, effects);
  // The core's messages arrive while the page is still loading.
  tablets.ProcessConnectStatusNotification(bytes("connect", "ipad:1"));
  std::vector<uint8_t> list = bytes("list_209", "three");
  tablets.GetCurrentDisplayList(&list);
  tablets.ProcessDisplayChangedNotification(bytes("lists", "three"), 1);
  tablets.OnVirtualDisplayAvailable(1);
  // Requests go out although there is no document yet: answering the core does not depend on the
  // page.
  EXPECT_EQ(effects.sent.size(), 2u) << "214 for the list and for the change";
  ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
  // From here the page must be drawn from what the views kept, since none of the messages is sent
  // again.
  page.OnDocumentComplete();
  ASSERT_TRUE(h.settle());
  // The parts joined by bars are the texts of the listed displays, the number of tablet items,
  // whether the not-connected note is gone, the slider's value and whether the button is disabled.
  EXPECT_EQ(h.eval("Array.prototype.map.call(document.querySelectorAll('#select_display_list li'),"
                   "function(l){return l.textContent;}).join(',')+'|'+"
                   "document.querySelectorAll('#right_option_top [id^=device_option_]').length+'|'+"
                   "(document.getElementById('not_connected_device')===null)+'|'+"
                   "document.getElementById('slidebar_frame').value+'|'+"
                   "document.getElementById('ButtonInit').disabled")
                .toString()
                .toStdString(),
            "1,3|1|true|2|false");
  ClearStringTables();
}

TEST_F(MainPageTexts, ScreenshotsOfTheViewsWithATabletInEveryLanguage) {
  using namespace agent;
  QWebEngineView view;
  view.setPage(&h.page());
  view.resize(840, 602);
  view.show();
  const char* names[] = {"korean", "english", "chinese"};
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_ENGLISH, LANGUAGE_CHINESE}) {
    SCOPED_TRACE(names[language]);
    std::unique_ptr<FirstPage> first = first_page_with(language, "ipad:1");
    ASSERT_NE(first, nullptr);
    first->page.SetWifiStateLabel("Tavolina Office");
    // Diagnosis results as the workers would report them.
    struct NoWindow : WindowTarget {
      // Drops what the diagnosis posts; the results are fed in by hand below. The object is
      // declared before the view that keeps its address, so it lives longer.
      void post(WindowMessage) override {}
    } no_window;
    DiagnosisView diagnosis(h.mirror(), &no_window, {}, {});
    // Messages whose second field is 0 frame the results of the rows: 2 comes before them and 5
    // after them.
    diagnosis.OnUpdateDiagnosticResult({WM_TVLX_DIAGNOSIS_PROGRESS, 0, 2, nullptr});
    for (int row = 1; row <= 5; ++row) {
      // Row 4 reports 7 where the others report 3, so the table shows more than one kind of
      // result.
      int32_t states[2] = {row == 4 ? 7 : 3, 0};
      // The two numbers, 8 bytes in all, are copied into a shared buffer, so the message does not
      // point at a local of the loop.
      auto copy = std::make_shared<std::vector<uint8_t>>(reinterpret_cast<uint8_t*>(states),
                                                         reinterpret_cast<uint8_t*>(states) + sizeof(states));
      diagnosis.OnUpdateDiagnosticResult({WM_TVLX_DIAGNOSIS_PROGRESS, static_cast<uintptr_t>(row), 0, copy});
    }
    diagnosis.OnUpdateDiagnosticResult({WM_TVLX_DIAGNOSIS_PROGRESS, 0, 5, nullptr});

    // The lists are filled: the two named displays and Extend, the three modes, the scalings.
    EXPECT_EQ(shown("['select_display_list','select_resolution_list','select_scaling_list'].map(function(i){"
                    "return document.getElementById(i).children.length;}).join()"),
              "3,3,3");
    EXPECT_NE(shown("document.getElementById('select_resolution').textContent"), "");
    EXPECT_EQ(shown("document.querySelectorAll('#diag_result_table tr').length"), "5");
    // The numbers are the views' indexes in changeView and the texts begin the file names, as in
    // main_page_settings_korean.png. View 3 is opened further down without a picture.
    const std::pair<int, const char*> shots[] = {{0, "main_page_tablet_"}, {1, "main_page_settings_"},
                                                 {2, "main_page_diagnosis_"}};
    for (const auto& [number, name] : shots) {
      ASSERT_TRUE(h.mirror().call("changeView", {number}));
      screenshot(view, name + std::string(names[language]));
    }
    // On the diagnosis view: the result rows in the page's face, each icon apart from its text.
    EXPECT_EQ(shown("(function(){var page=getComputedStyle(document.body).fontFamily;"
                    "return Array.prototype.map.call(document.querySelectorAll('#diag_result_table td'),function(td){"
                    "var l=td.querySelector('label'),i=td.querySelector('img');"
                    "return (getComputedStyle(l).fontFamily===page)+'/'+"
                    "(l.getBoundingClientRect().left-i.getBoundingClientRect().right>=4);}).join();})()"),
              "true/true,true/true,true/true,true/true,true/true");
    // The tablet's name contains markup, which must appear as text.
    EXPECT_EQ(shown("Array.prototype.map.call(document.querySelectorAll('[id^=device_option_] label'),"
                    "function(l){return l.innerText;}).join('|')"),
              "iPad of <b>Ana</b>") << "one item for the tablet, however often the page is rendered";
    // The Support view's fields end inside the view.
    ASSERT_TRUE(h.mirror().call("changeView", {3}));
    // A width above 0 leaves out the hidden fields of the other languages. A field may reach up to
    // 12 pixels before the view's right edge, with half a pixel for rounding: for an edge at 840
    // that is 828.5. Offending ids are returned, so a failure names the field.
    EXPECT_EQ(shown("(function(){var v=document.getElementById('right_support').getBoundingClientRect();"
                    "return Array.prototype.filter.call(document.querySelectorAll('#right_support textarea'),"
                    "function(t){var r=t.getBoundingClientRect();return r.width>0&&r.right>v.right-12+0.5;})"
                    ".map(function(t){return t.id;}).join();})()"),
              "");
  }
  view.setPage(nullptr);
}

TEST_F(MainPageTexts, ALongTabletNameEndsInAnEllipsisAndTheControlsShareTheSansFace) {
  QWebEngineView view;
  view.setPage(&h.page());
  view.resize(840, 602);
  view.show();
  // Taken from the same Python data as the connect message, so the expected name and the name sent
  // cannot drift apart.
  const std::string name =
      blocks().value("tablets").toObject().value("long").toObject().value("name").toString().toStdString();
  const char* names[] = {"korean", "english", "chinese"};
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_ENGLISH, LANGUAGE_CHINESE}) {
    SCOPED_TRACE(names[language]);
    std::unique_ptr<FirstPage> first = first_page_with(language, "long:1");
    ASSERT_NE(first, nullptr);
    // Cut inside the item, with an ellipsis, the whole name kept as text for the tooltip.
    EXPECT_EQ(shown("(function(){var item=document.querySelector('[id^=device_option_]'),"
                    "l=item.querySelector('.connected_device label'),s=getComputedStyle(l);"
                    "return [s.textOverflow,s.whiteSpace,l.scrollWidth>l.clientWidth,"
                    "l.getBoundingClientRect().right<=item.getBoundingClientRect().right,"
                    "item.getAttribute('data-name')===l.textContent,item.querySelectorAll('img').length].join();})()"),
              "ellipsis,nowrap,true,true,true,1");
    // The ellipsis is only a matter of style: the attribute still has the full name, equal to the
    // source data.
    EXPECT_EQ(shown("document.querySelector('[id^=device_option_]').getAttribute('data-name')"), name);
    // The dropdowns and buttons in the page's face, a named sans font before the generic one.
    EXPECT_EQ(shown("(function(){var page=getComputedStyle(document.body).fontFamily;"
                    "return ['select_display','select_resolution','ButtonInit','check_update'].map(function(id){"
                    "var f=getComputedStyle(document.getElementById(id)).fontFamily;"
                    "return id+':'+(f===page&&/DejaVu Sans/.test(f)&&/sans-serif$/.test(f));}).join();})()"),
              "select_display:true,select_resolution:true,ButtonInit:true,check_update:true");
    // Each language gives a different picture, as the wait inside requires.
    screenshot(view, std::string("look_main_") + names[language]);
  }
  view.setPage(nullptr);
}

}  // namespace
}  // namespace tvlx::test
