// The main page's own functions in a real engine, called the way the window
// calls them (DomHost::call with JSON arguments) or driven by clicks, with
// the bridge's window.external recording what the page reports. Each case:
// steps, then a probe of the resulting DOM and the external calls made.
#include <QImage>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "page_harness.h"

namespace tvlx::test {
namespace {

// The runner looks only at function to tell the two kinds of step apart: when it is set, args go
// with the call and script is ignored; when it is null, script is evaluated in the page.
struct Step {
  const char* function;  // a page function called through the DOM host, or
  QJsonArray args;
  // Runs inside a function body with a try around it, so variables declared here are gone by the
  // next step, and a script that throws fails the case.
  std::string script;  // what the user does (clicks, typing)
};

// Each case runs against a freshly loaded page, so no DOM state carries over from one case to
// another. A case with no steps probes the page just as it loads, as TitleForNormalContrast does.
struct PageFunctionCase {
  const char* name;
  std::vector<Step> steps;
  // Must be a single expression. Its value goes through QVariant::toString, so a boolean arrives
  // as "true" or "false"; probes that look at several things join them into one string themselves.
  const char* probe;  // a script whose value is compared as a string
  const char* expected;
  // Names of the window.external calls in the order they must arrive. An empty list is a check
  // too: the page must then report nothing.
  std::vector<std::string> externals;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageFunctionCase. Failures then show the case's name instead of a dump of the struct's bytes.
void PrintTo(const PageFunctionCase& c, std::ostream* os) { *os << c.name; }

Step call(const char* function, QJsonArray args) { return {function, std::move(args)}; }
Step user(std::string script) { return {nullptr, {}, std::move(script)}; }

// Fills a dropdown's list with items A, B, C the way the window does.
Step items(const char* list) {
  // Appends to whatever the list already holds, and the cases index children from 0, so
  // children[2] is C only if the list started empty. An unknown list id makes the script throw and
  // so fails the step.
  return user(std::string("(function(){var ul=document.getElementById('") + list +
         "');['A','B','C'].forEach(function(t){var li=document.createElement('li');"
         "li.className='optionItem';li.textContent=t;ul.appendChild(li);});})()");
}

// Gives five digits, one per control with 1 for disabled, then a bar and one mark per dropdown
// label, x when it has any content and - when it is empty. "11111|---" therefore means all five
// disabled and all three labels emptied. It reads innerHTML, so an arrow image left behind without
// text would still count as x.
constexpr const char* kDisabled =
    "['select_display','slidebar_frame','select_resolution','select_scaling','ButtonInit']"
    ".map(function(i){return document.getElementById(i).disabled?1:0;}).join('')+'|'+"
    "['select_display','select_resolution','select_scaling']"
    ".map(function(i){return document.getElementById(i).innerHTML.length>0?'x':'-';}).join('')";

// The rows hold plain char pointers, which stay valid after this returns because they all point at
// string literals. Rows that only call page functions expect no externals; only picking an item
// from an open dropdown is expected to report, once, under that dropdown's own name.
std::vector<PageFunctionCase> cases() {
  const char* labels_set = "setDropdownLabelText";
  // The labels are filled first so that disabling has something to empty; without these steps
  // "---" could not be told apart from labels that never had text.
  std::vector<Step> with_labels = {call(labels_set, {"select_display", "1"}), call(labels_set, {"select_resolution", "800 x 600"}),
                                   call(labels_set, {"select_scaling", "Full"})};
  // Takes the steps by value, so with_labels stays unchanged and can start several rows. Nested
  // calls append from the inside out: the EnableKeepsTheLabels row runs three label calls, then
  // disable, then enable, which shows that enabling does not bring emptied labels back.
  auto then = [](std::vector<Step> steps, Step last) {
    steps.push_back(std::move(last));
    return steps;
  };
  // Some rows rest on small details. Four items against five pin the point where a list starts to
  // scroll. ScrollOfUnknownList makes a second call to show that the page still works after a
  // missing id. The switch rows set checked to the opposite state first, because click() flips it
  // before the label is read. In EmailFieldsDropLineBreaks the address loses its breaks and
  // becomes "abc", while the body keeps them, with CR LF read back as a single newline.
  return {
      {"DisableEmptiesTheLabels", then(with_labels, call("toggleTabletSetElementDisable", {true})), kDisabled,
       "11111|---", {}},
      {"EnableKeepsTheLabels",
       then(then(with_labels, call("toggleTabletSetElementDisable", {true})), call("toggleTabletSetElementDisable", {false})),
       kDisabled, "00000|---", {}},
      {"EnableAfterLabels", then(with_labels, call("toggleTabletSetElementDisable", {false})), kDisabled, "00000|xxx", {}},
      {"DiagnosisButtonOff", {call("setDiagnosisButton", {true})},
       "document.getElementById('start_diagnosis').disabled+','+document.getElementById('start_diagnosis_label').hasAttribute('disabled')",
       "true,true", {}},
      {"DiagnosisButtonOn", {call("setDiagnosisButton", {false})},
       "document.getElementById('start_diagnosis').disabled+','+document.getElementById('start_diagnosis_label').disabled",
       "false,false", {}},
      {"RecoveryButtonOff", {call("setRecoveryButton", {true})},
       "document.getElementById('btn_dig_recovery').disabled+','+document.getElementById('btn_dig_recovery').style.background",
       "true,rgb(211, 211, 211)", {}},
      {"RecoveryButtonOn", {call("setRecoveryButton", {false})},
       "document.getElementById('btn_dig_recovery').disabled+','+document.getElementById('btn_dig_recovery').style.background",
       "false,rgb(245, 122, 78)", {}},
      {"SendButtonOff", {call("setSendVOCButton", {true})},
       "document.getElementById('button_sendvoc').disabled+','+document.getElementById('label_sendvoc').disabled+','+"
       "document.getElementById('button_sendvoc').style.background",
       "true,true,rgb(211, 211, 211)", {}},
      {"SendButtonOn", {call("setSendVOCButton", {true}), call("setSendVOCButton", {false})},
       "document.getElementById('button_sendvoc').disabled+','+document.getElementById('button_sendvoc').style.background",
       "false,rgb(245, 122, 78)", {}},
      // The label's text is text: markup in it stays visible characters.
      {"LabelTextThenArrow", {call(labels_set, {"select_display", "<img src=x onerror=window.hacked=1> 2"})},
       "(function(){var l=document.getElementById('select_display');return l.textContent+'|'+l.children.length+'|'+"
       "l.lastChild.tagName+'|'+/png_231\\.png$/.test(l.lastChild.src)+'|'+(window.hacked===undefined);})()",
       "<img src=x onerror=window.hacked=1> 2|1|IMG|true|true", {}},
      {"ScrollWithFourItems", {user("['a','b','c','d'].forEach(function(t){var li=document.createElement('li');"
                                    "document.getElementById('select_resolution_list').appendChild(li);})"),
                               call("updateScroll", {"select_resolution_list"})},
       "document.getElementById('select_resolution_list').style.overflowY", "hidden", {}},
      {"ScrollWithFiveItems", {user("['a','b','c','d','e'].forEach(function(t){var li=document.createElement('li');"
                                    "document.getElementById('select_resolution_list').appendChild(li);})"),
                               call("updateScroll", {"select_resolution_list"})},
       "document.getElementById('select_resolution_list').style.overflowY", "auto", {}},
      {"ScrollOfUnknownList", {call("updateScroll", {"no_such_list"}), call("setDiagnosisButton", {true})},
       "document.getElementById('start_diagnosis').disabled", "true", {}},
      {"ChangeViewToDiagnosis", {call("changeView", {2})},
       "['right_option','right_setting','right_diagnosis','right_support'].map(function(i){"
       "return getComputedStyle(document.getElementById(i)).display==='none'?0:1;}).join('')+'|'+"
       "['option_div','setting_div','diagnosis_div','support_div'].map(function(i){var s=document.getElementById(i).style;"
       "return s.background+'/'+s.color;}).join(';')",
       "0010|rgb(253, 239, 233)/rgb(120, 120, 120);rgb(253, 239, 233)/rgb(120, 120, 120);"
       "rgb(255, 255, 255)/rgb(0, 0, 0);rgb(253, 239, 233)/rgb(120, 120, 120)", {}},
      {"MenuClickShowsSupport", {user("document.getElementById('support_label').click()")},
       "['right_option','right_setting','right_diagnosis','right_support'].map(function(i){"
       "return getComputedStyle(document.getElementById(i)).display==='none'?0:1;}).join('')", "0001", {}},
      {"ChooseDisplay", {items("select_display_list"), user("document.getElementById('select_display').click()"),
                         user("document.getElementById('select_display_list').children[2].click()")},
       "(function(){var l=document.getElementById('select_display');return l.textContent+'|'+l.parentNode.className+'|'+"
       "l.lastChild.tagName;})()", "C|selectBox|IMG", {"OnChangeSelectDisplay"}},
      {"ChooseResolution", {items("select_resolution_list"), user("document.getElementById('select_resolution').click()"),
                            user("document.getElementById('select_resolution_list').children[0].click()")},
       "document.getElementById('select_resolution').textContent", "A", {"OnChangeSelectResolution"}},
      {"ChooseScaling", {items("select_scaling_list"), user("document.getElementById('select_scaling').click()"),
                         user("document.getElementById('select_scaling_list').children[1].click()")},
       "document.getElementById('select_scaling').textContent", "B", {"OnChangeSelectScaling"}},
      {"ChooseLanguage", {items("select_language_list"), user("document.getElementById('select_language').click()"),
                          user("document.getElementById('select_language_list').children[1].click()")},
       "document.getElementById('select_language').textContent", "B", {"OnChangeSelectSetLanguage"}},
      {"OpenDropdownIsActive", {items("select_scaling_list"), user("document.getElementById('select_scaling').click()")},
       "document.getElementById('select_scaling').parentNode.className", "selectBox active", {}},
      // Closed again by its label: its items no longer choose anything.
      {"ClosedDropdownItemsDoNothing",
       {items("select_scaling_list"), user("document.getElementById('select_scaling').click()"),
        user("document.getElementById('select_scaling').click()"),
        user("document.getElementById('select_scaling_list').children[1].click()")},
       "document.getElementById('select_scaling').parentNode.className+'|'+document.getElementById('select_scaling').textContent",
       "selectBox|", {}},
      {"ClickElsewhereCloses",
       {items("select_scaling_list"), items("select_display_list"), user("document.getElementById('select_scaling').click()"),
        user("document.getElementById('select_display').click()")},
       "document.getElementById('select_scaling').parentNode.className+'|'+document.getElementById('select_display').parentNode.className",
       "selectBox|selectBox active", {}},
      {"ClickOnBodyCloses", {items("select_scaling_list"), user("document.getElementById('select_scaling').click()"),
                             user("document.getElementById('right_option_view').click()")},
       "document.getElementById('select_scaling').parentNode.className", "selectBox", {}},
      {"EmailFieldsDropLineBreaks",
       {user("['voc_email_en','voc_body_en'].forEach(function(i){var t=document.getElementById(i);t.value='a\\r\\nb\\nc';"
             "t.dispatchEvent(new Event('input',{bubbles:true}));})")},
       "JSON.stringify([document.getElementById('voc_email_en').value,document.getElementById('voc_body_en').value])",
       R"(["abc","a\nb\nc"])", {}},
      {"ReplaceLineBreaksDirect", {user("var t=document.getElementById('voc_title_ch');t.value='x\\ny\\r\\nz';replaceLineBreaks(t)")},
       "document.getElementById('voc_title_ch').value", "xyz", {}},
      {"SwitchOff", {user("document.getElementById('toggleSwitch').checked=true;document.getElementById('toggleSwitch').click()")},
       "document.getElementById('ts-label').textContent", "Off", {}},
      {"SwitchOn", {user("document.getElementById('toggleSwitch').checked=false;document.getElementById('toggleSwitch').click()")},
       "document.getElementById('ts-label').textContent", "On", {}},
      {"TitleForNormalContrast", {},
       "document.getElementById('custom_title_bar').className+'|'+document.getElementById('custom_title_bar_highContrast').className",
       "|icon_hidden", {}},
  };
}

class MainPageFunctions : public testing::TestWithParam<PageFunctionCase> {};

// TVLX_AGENT_PAGES must be defined by the build as a quoted string, since it is joined to the file
// name as adjacent literals.
QUrl main_page_url() { return QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html")); }

// The steps run in order, then the probe is compared, then the externals. Step failures use ASSERT
// because later steps build on earlier ones; the final comparisons use EXPECT so that one run
// reports both the DOM and the calls.
TEST_P(MainPageFunctions, GiveTheirDom) {
  const PageFunctionCase& c = GetParam();
  PageHarness h;
  ASSERT_TRUE(h.load(main_page_url()));
  for (const Step& step : c.steps) {
    if (step.function != nullptr) {
      // The call must succeed and the page must settle before the next step, so that a following
      // step or the probe sees the finished result.
      ASSERT_TRUE(h.mirror().call(step.function, step.args)) << step.function;
      ASSERT_TRUE(h.settle());
    } else {
      // The wrapper turns an exception into its text and returns an empty string otherwise, so a
      // broken step fails with the script's own error message. The script's own value is dropped.
      QVariant thrown = h.eval(QString::fromStdString("(function(){try{" + step.script + "}catch(e){return String(e);}return '';})()"));
      ASSERT_EQ(thrown.toString().toStdString(), "") << step.script;
    }
  }
  EXPECT_EQ(h.eval(QString::fromUtf8(c.probe)).toString().toStdString(), c.expected);
  // Every external call the page makes arrives; none beyond the expected.
  // A marker call sent last tells when all earlier ones are in.
  h.eval("window.external.EndOfCase()");
  // The empty check comes first because back() on an empty container is undefined.
  ASSERT_TRUE(wait_until([&] { return !h.events().externals.empty() && h.events().externals.back().first == "EndOfCase"; }));
  std::vector<std::string> names;
  for (const auto& e : h.events().externals) {
    // The marker is the test's own call, so it is left out of the names compared below.
    if (e.first != "EndOfCase") {
      names.push_back(e.first);
      EXPECT_TRUE(e.second.isEmpty()) << e.first << " takes no arguments";
    }
  }
  // Comparing whole vectors checks order and count as well as names: a choice reported twice fails
  // just like one not reported.
  EXPECT_EQ(names, c.externals);
}

// The case name becomes the last part of the test's name, as in
// Cases/MainPageFunctions.GiveTheirDom/ChooseDisplay. GoogleTest therefore needs each name to be
// unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, MainPageFunctions, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainPage, RotatesTheStatusImagesBothWays) {
  PageHarness h;
  ASSERT_TRUE(h.load(main_page_url()));
  ASSERT_TRUE(h.mirror().call("rotateImage", {}));
  ASSERT_TRUE(h.mirror().call("rotateRestoringImage", {}));
  // The transforms need not be set by the time the calls return, so this polls until both images
  // have one before their form is checked.
  ASSERT_TRUE(wait_until([&] {
    return h.eval("document.getElementById('dig_status_image_diagonosis').style.transform!==''&&"
                  "document.getElementById('dig_status_image_restoring').style.transform!==''").toBool();
  }));
  // The direction is read from the sign: the first image must have whole degrees without a minus,
  // such as rotate(90deg), and the second must have one, such as rotate(-90deg).
  EXPECT_TRUE(h.eval("/^rotate\\(\\d+deg\\)$/.test(document.getElementById('dig_status_image_diagonosis').style.transform)").toBool());
  EXPECT_TRUE(h.eval("/^rotate\\(-\\d+deg\\)$/.test(document.getElementById('dig_status_image_restoring').style.transform)").toBool());
}

// Every image the page names is one of ours and loads.
TEST(MainPage, LoadsAllItsImages) {
  PageHarness h;
  ASSERT_TRUE(h.load(main_page_url()));
  // complete also becomes true for an image that failed to load, so this wait ends either way and
  // the width check below tells the two apart. document.images is a collection, not an array,
  // hence the borrowed Array methods.
  ASSERT_TRUE(wait_until([&] {
    return h.eval("Array.prototype.every.call(document.images,function(i){return i.complete;})").toBool();
  }));
  // A failed image has a natural width of 0. Joining the ids makes the failure message name the
  // images concerned.
  EXPECT_EQ(h.eval("Array.prototype.filter.call(document.images,function(i){return i.naturalWidth===0;})"
                   ".map(function(i){return i.id;}).join(',')").toString().toStdString(), "");
  EXPECT_TRUE(h.eval("document.body.id==='tvlx_agent_dlg'&&document.body.className==='main'").toBool());
}

// The diagnosis's "complete" image is a mark on its disc, not a bare disc:
// light pixels inside the coloured ones.
TEST(MainPage, TheCompleteImageCarriesAMark) {
  // Reads the file directly, without a page, by a path relative to the pages directory.
  QImage image(QStringLiteral(TVLX_AGENT_PAGES "/../images/png_228.png"));
  ASSERT_FALSE(image.isNull());
  int disc = 0, mark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Leaves out the transparent surroundings and the soft edge pixels, whose blended colours
      // would blur the count.
      if (c.alpha() < 250) continue;
      ++disc;
      // Adds 1 when the comparison holds. Lightness is the mean of the largest and smallest
      // channel: white gives 255 and counts, while rgb(245, 122, 78) gives about 161 and does not.
      // Mark pixels are counted in disc as well.
      mark += c.lightness() > 200;
    }
  }
  // Makes sure there is a real opaque area to judge, so that a nearly empty image cannot pass on a
  // few light pixels.
  EXPECT_GT(disc, 1000);
  EXPECT_GT(mark, 40) << "of " << disc << " opaque pixels";
}

}  // namespace
}  // namespace tvlx::test
