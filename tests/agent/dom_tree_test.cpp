// The in-memory DOM: the contract cases on the snapshot the browser made of
// the contract page, and what the mirror relies on (loading, refusals,
// recorded calls).
#include <fstream>
#include <sstream>

#include <QJsonDocument>
#include <gtest/gtest.h>

#include "agent/bridge/dom_journal.h"
#include "agent/bridge/dom_tree.h"
#include "dom_contract_cases.h"

namespace tvlx::test {
namespace {

using agent::DomHandle;
using agent::DomTree;

// Checks the in-memory tree and the journal without a browser. The contract cases start from the
// JSON file that the page suite wrote, so that suite has to run first; a missing or unreadable
// file yields an empty object, which the tree refuses to load. The other tests write small
// snapshots inline, with h for the handle, t for the tag, a for attributes and c for children.
QJsonObject browser_snapshot() {
  std::ifstream in(std::string(TVLX_ARTIFACTS) + "/contract_snapshot.json");
  std::stringstream text;
  text << in.rdbuf();
  return QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
}

class MemoryContract : public testing::TestWithParam<DomContractCase> {};

TEST_P(MemoryContract, Holds) {
  // A new tree from a new read of the file for each case, so the writes of one case cannot reach
  // the next.
  DomTree dom;
  ASSERT_TRUE(dom.load(browser_snapshot())) << "run the page suite first: it writes the snapshot";
  GetParam().run(dom);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryContract, testing::ValuesIn(dom_contract_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DomTree, RefusesEverythingWithoutADocument) {
  DomTree dom;
  EXPECT_FALSE(dom.ready());
  EXPECT_EQ(dom.create("div"), 0u);
  EXPECT_EQ(dom.byId("x"), 0u);
  EXPECT_EQ(dom.allCount(), 0u);
  EXPECT_FALSE(dom.call("f", {}));
}

TEST(DomTree, RejectsMalformedSnapshots) {
  DomTree dom;
  // In order: no fields, handle 0, an empty tag, one handle used twice, a child that is neither
  // element nor text, and an attribute without a value.
  const char* cases[] = {
      R"({})",
      R"({"h":0,"t":"html"})",
      R"({"h":5,"t":""})",
      R"({"h":5,"t":"html","c":[{"h":5,"t":"body"}]})",
      R"({"h":5,"t":"html","c":[7]})",
      R"({"h":5,"t":"html","a":[["id"]]})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(dom.load(QJsonDocument::fromJson(text).object())) << text;
    EXPECT_FALSE(dom.ready()) << text;
  }
  // Nesting deeper than any page is refused, not followed.
  QJsonObject deep{{"h", 1.0}, {"t", "div"}};
  // Wraps from the inside out to 699 levels. The handles 1 to 699 are all different, so depth is
  // the only ground for refusal.
  for (int i = 2; i < 700; ++i) deep = QJsonObject{{"h", double(i)}, {"t", "div"}, {"c", QJsonArray{deep}}};
  EXPECT_FALSE(dom.load(deep));
}

TEST(DomTree, RecordsPageCallsAndKeepsCreatedHandlesAboveTheSnapshots) {
  DomTree dom;
  ASSERT_TRUE(dom.load(QJsonDocument::fromJson(R"({"h":41,"t":"html","c":[{"h":2147483650,"t":"body"}]})").object()));
  // The next handle follows 41, although the body's handle is 2147483650, which is 2^31 + 2.
  // Handles that high do not move the counter.
  EXPECT_EQ(dom.create("div"), 42u);
  ASSERT_TRUE(dom.call("setSendVOCButton", QJsonArray{false}));
  ASSERT_EQ(dom.calls().size(), 1u);
  EXPECT_EQ(dom.calls()[0].function, "setSendVOCButton");
  EXPECT_EQ(dom.calls()[0].args, QJsonArray{false});
}

TEST(DomJournal, ReplaysOnlyWhatThePageHasNotConfirmed) {
  DomTree tree;
  ASSERT_TRUE(tree.load(QJsonDocument::fromJson(R"({"h":1,"t":"html","c":[{"h":2,"t":"p","c":["old"]}]})").object()));
  agent::DomJournal journal;
  // Recording does not touch the tree, which still says "old" when the replay starts.
  journal.record({.kind = agent::JournalOp::Kind::SetText, .target = 2, .value = "first"});
  // Batch 1 holds only the text write. The attribute recorded afterwards waits for the next batch,
  // so confirming batch 1 must leave it in the journal.
  QJsonArray batch1 = journal.take_unsent(1);
  journal.record({.kind = agent::JournalOp::Kind::SetAttr, .target = 2, .name = "title", .value = "t"});
  ASSERT_EQ(batch1.size(), 1);
  EXPECT_EQ(batch1[0].toObject().value("op").toString(), "setText");
  EXPECT_TRUE(journal.has_unsent());
  // The page confirms batch 1; a snapshot without the attribute comes back.
  journal.confirm(1);
  journal.replay(tree);
  EXPECT_EQ(tree.text(2), "old") << "confirmed writes are the snapshot's business";
  EXPECT_EQ(tree.attr(2, "title").value_or(""), "t");
  journal.take_unsent(2);
  journal.confirm(2);
  EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace tvlx::test
