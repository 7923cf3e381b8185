// The contract cases against a real page, each on a freshly loaded copy,
// ending with the page's DOM equal to the mirror; and what only a real page
// does: its own changes, clicks, window.external, reloads.
#include <fstream>

#include <QJsonDocument>
#include <gtest/gtest.h>

#include "dom_contract_cases.h"
#include "page_harness.h"

namespace tvlx::test {
namespace {

using agent::DomHandle;
using agent::DomTree;

// Drives the DOM host against a live page and checks that the mirror and the page agree. A test
// loads the contract page into its own harness, writes through the mirror, waits until the page
// has caught up and then compares two canonical strings. One string comes from the mirror's own
// tree, the other from a dump of the page loaded into a second tree, so both sides pass through
// the same DomTree code. Scripts are started in the page without waiting for them, so tests poll
// for their effect.
std::string page_canonical(PageHarness& h) {
  DomTree page;
  EXPECT_TRUE(page.load(h.dump()));
  return page.canonical();
}

class PageContract : public testing::TestWithParam<DomContractCase> {};

TEST_P(PageContract, PageEndsEqualToItsMirror) {
  PageHarness h;
  ASSERT_TRUE(h.load(contract_page_url()));
  GetParam().run(h.mirror());
  // The mirror shows a write at once while the page gets it later, so comparing before this point
  // could miss the last writes of the case.
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.mirror().mirror().canonical(), page_canonical(h));
  // Holds only if nothing in the page has given this global a value by the end of the case.
  EXPECT_TRUE(h.eval("window.hacked === undefined").toBool());
}

INSTANTIATE_TEST_SUITE_P(Cases, PageContract, testing::ValuesIn(dom_contract_cases()),
                         [](const auto& info) { return info.param.name; });

// The snapshot the in-memory suite starts from, as the browser walks the page.
TEST(PageSnapshot, WritesContractSnapshot) {
  PageHarness h;
  ASSERT_TRUE(h.load(contract_page_url()));
  QJsonObject tree = h.dump();
  // Stops before the stream below opens and truncates the file, so an empty dump does not replace
  // an earlier snapshot.
  ASSERT_FALSE(tree.isEmpty());
  std::ofstream(artifact_folder() + "/contract_snapshot.json")
      << QJsonDocument(tree).toJson(QJsonDocument::Indented).toStdString();
}

TEST(PageMirror, RefusesWritesBeforeReadyAndAfterNavigationStarts) {
  PageHarness h;
  EXPECT_FALSE(h.mirror().ready());
  // Without a document, lookups and creation answer handle 0 and writes answer false.
  EXPECT_EQ(h.mirror().byId("title"), 0u);
  EXPECT_EQ(h.mirror().create("div"), 0u);
  EXPECT_FALSE(h.mirror().setText(1, "x"));
  ASSERT_TRUE(h.load(contract_page_url()));
  DomHandle title = h.mirror().byId("title");
  ASSERT_NE(title, 0u);
  ASSERT_TRUE(h.mirror().setText(title, "first document"));
  // A new document starts from its own ready snapshot.
  ASSERT_TRUE(h.load(contract_page_url()));
  // The write made to the first document must not carry over, and the element is looked up again
  // because the old handle belongs to the replaced document.
  EXPECT_EQ(h.mirror().text(h.mirror().byId("title")), "Title");
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.mirror().mirror().canonical(), page_canonical(h));
}

TEST(PageMirror, PageFunctionsAndConcurrentPageChangesReachTheMirror) {
  PageHarness h;
  ASSERT_TRUE(h.load(contract_page_url()));
  agent::DomHost& dom = h.mirror();
  ASSERT_TRUE(dom.call("pageAppendItem", QJsonArray{"<b>from page</b>"}));
  ASSERT_TRUE(dom.call("pageChurn", QJsonArray{40}));
  DomHandle list = dom.byId("list");
  // The window writes while the page keeps changing itself.
  for (int i = 0; i < 40; ++i) {
    DomHandle li = dom.create("li");
    ASSERT_TRUE(dom.setText(li, "w" + std::to_string(i)));
    ASSERT_TRUE(dom.append(list, li));
    // Classes k0, k1 and k2 take turns, switched on in even passes and off in odd ones. Their last
    // calls come at i = 39, 37 and 38, with false, false and true.
    ASSERT_TRUE(dom.setClass(dom.byId("para"), "k" + std::to_string(i % 3), i % 2 == 0));
    // The condition never holds, so this only runs the event loop for a moment and lets page
    // changes mix with the writes.
    wait_until([] { return false; }, 2);
  }
  ASSERT_TRUE(wait_until([&] { return h.eval("churnCount").toInt() == 40; }));
  // A finished churn does not mean its last changes have reached the mirror, so the comparison is
  // polled. The settled check comes first to avoid dumping the page while writes are pending.
  ASSERT_TRUE(wait_until([&] { return h.mirror().settled() && h.mirror().mirror().canonical() == page_canonical(h); }));
  DomHandle from_page = dom.byId("from-page");
  ASSERT_NE(from_page, 0u);
  EXPECT_EQ(dom.text(from_page), "<b>from page</b>");
  EXPECT_EQ(dom.text(list).substr(0, 6), "onetwo");
}

TEST(PageMirror, OwnWritesSurviveASnapshotTakenBeforeThem) {
  PageHarness h;
  ASSERT_TRUE(h.load(contract_page_url()));
  agent::DomHost& dom = h.mirror();
  DomHandle para = dom.byId("para");
  DomHandle noclass = dom.byId("noclass");
  // The page changes itself first (its snapshot predates the write below).
  h.page().runJavaScript("document.getElementById('noclass').setAttribute('data-x', '1')");
  // Made before the event loop runs again, so the page's own change can come back in a snapshot
  // that does not know this text.
  ASSERT_TRUE(dom.setText(para, "mine"));
  bool checked_after_snapshot = false;
  ASSERT_TRUE(wait_until([&] {
    // Until the attribute appears the snapshot has not arrived, and the write must be readable in
    // every poll up to then. The first poll that sees the attribute must see the write as well.
    if (dom.attr(noclass, "data-x").value_or("") != "1") {
      EXPECT_EQ(dom.text(para), "mine");
      return false;
    }
    EXPECT_EQ(dom.text(para), "mine") << "the write was lost when the snapshot came in";
    checked_after_snapshot = true;
    return true;
  }));
  EXPECT_TRUE(checked_after_snapshot);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.mirror().mirror().canonical(), page_canonical(h));
}

TEST(PageMirror, ForwardsClicksChangesAndExternalCalls) {
  PageHarness h;
  ASSERT_TRUE(h.load(contract_page_url()));
  h.page().runJavaScript("document.getElementById('btn-label').click()");
  ASSERT_TRUE(wait_until([&] { return !h.events().clicks.empty(); }));
  const auto& path = h.events().clicks.front();
  // The path runs from the clicked element outwards: label, button, then up to html. The size is
  // asserted because entries 0 and 1 are indexed next.
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path[0], h.mirror().byId("btn-label"));
  EXPECT_EQ(path[1], h.mirror().byId("btn"));
  EXPECT_EQ(h.mirror().tag(path.back()), "html");
  EXPECT_EQ(agent::event_element_id(h.mirror(), path), "btn-label");

  // A change made by the user reaches the mirror before its event.
  h.page().runJavaScript(
      "var n = document.getElementById('name'); n.value = 'user typed';"
      "n.dispatchEvent(new Event('change', {bubbles: true}));");
  ASSERT_TRUE(wait_until([&] { return !h.events().changes.empty(); }));
  EXPECT_EQ(h.mirror().value(h.mirror().byId("name")), "user typed");

  h.page().runJavaScript("window.external.OnLanguageChanged(2, 'ko', {a: 1}); window.external.Other();");
  ASSERT_TRUE(wait_until([&] { return h.events().externals.size() == 2; }));
  EXPECT_EQ(h.events().externals[0].first, "OnLanguageChanged");
  EXPECT_EQ(QJsonDocument(h.events().externals[0].second).toJson(QJsonDocument::Compact).toStdString(),
            R"([2,"ko",{"a":1}])");
  EXPECT_EQ(h.events().externals[1].first, "Other");
}

TEST(PageMirror, MeasuresHeightsOnConfirmation) {
  PageHarness h;
  ASSERT_TRUE(h.load(contract_page_url()));
  DomHandle tall = h.mirror().byId("tall");
  int one_line = h.mirror().offsetHeight(tall);
  EXPECT_GT(one_line, 0);
  ASSERT_TRUE(h.mirror().setText(tall, "1\n2\n3\n4"));
  bool ran = false;
  // The height can be measured only after the page has laid out the new text, so the comparison
  // waits for this callback.
  h.mirror().whenSettled([&] { ran = true; });
  ASSERT_TRUE(wait_until([&] { return ran; }));
  EXPECT_EQ(h.mirror().offsetHeight(tall), h.eval("document.getElementById('tall').offsetHeight").toInt());
  // With line height L and fixed padding p, four lines measure 4L + p and three times the first
  // height is 3L + 3p, so this holds while 2p is at most L.
  EXPECT_GE(h.mirror().offsetHeight(tall), 3 * one_line);
}

}  // namespace
}  // namespace tvlx::test
