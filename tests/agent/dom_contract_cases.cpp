/*
 * Checks the behaviour expected of a DomHost through its interface alone, so the same cases can be
 * run against any implementation. Each case receives a host whose page already holds elements with
 * known ids and contents, and works on them through handles, where 0 means no element. All the
 * cases but the lookups change the page and expect its starting state, so they cannot be repeated
 * on the same loaded page. The list at the end pairs each function with a name for the caller to
 * run.
 */
#include "dom_contract_cases.h"

#include <gtest/gtest.h>

namespace tvlx::test {
namespace {

using agent::DomHandle;
using agent::DomHost;

void lookups(DomHost& dom) {
  DomHandle title = dom.byId("title");
  ASSERT_NE(title, 0u);
  EXPECT_EQ(dom.tag(title), "h1");
  EXPECT_EQ(dom.attr(title, "class").value_or(""), "TL0001 heading");
  // Attribute names match without regard to case, and a missing attribute is told apart from an
  // empty one by having no value.
  EXPECT_EQ(dom.attr(title, "CLASS").value_or(""), "TL0001 heading");
  EXPECT_FALSE(dom.attr(title, "title").has_value());
  EXPECT_EQ(dom.byId("nothing-here"), 0u);
  EXPECT_EQ(dom.byId(""), 0u);
  EXPECT_EQ(dom.tag(0), "");
  EXPECT_EQ(dom.text(dom.byId("para")), "Some bold text\nsecond line");
  // document.all starts at <html>, <head>, and holds every element once.
  ASSERT_GE(dom.allCount(), 20u);
  EXPECT_EQ(dom.tag(dom.allItem(0)), "html");
  EXPECT_EQ(dom.tag(dom.allItem(1)), "head");
  EXPECT_EQ(dom.allItem(dom.allCount()), 0u);
  size_t seen_title = 0;
  // Each comparison adds 0 or 1. This works only if the host gives an element the same handle
  // however it is reached.
  for (size_t i = 0; i < dom.allCount(); ++i) seen_title += dom.allItem(i) == title;
  EXPECT_EQ(seen_title, 1u);
}

void text_writes(DomHost& dom) {
  DomHandle title = dom.byId("title");
  size_t before = dom.allCount();
  // Each of the three kinds of line ending becomes one break, with \r\n counted once, so four
  // lines need three elements; all of them read back as \n.
  ASSERT_TRUE(dom.setText(title, "one\ntwo\r\nthree\rfour"));
  EXPECT_EQ(dom.text(title), "one\ntwo\nthree\nfour");
  EXPECT_EQ(dom.allCount(), before + 3) << "three <br> elements";
  // Markup in a text stays text: no element appears, the characters show.
  DomHandle label = dom.byId("btn-label");
  ASSERT_TRUE(dom.setText(label, "<img src=x onerror=\"window.hacked=1\"> & 'q'"));
  EXPECT_EQ(dom.text(label), "<img src=x onerror=\"window.hacked=1\"> & 'q'");
  EXPECT_EQ(dom.allCount(), before + 3);
  ASSERT_TRUE(dom.setText(label, ""));
  EXPECT_EQ(dom.text(label), "");
  ASSERT_TRUE(dom.setText(label, "\n"));
  EXPECT_EQ(dom.text(label), "\n");
  ASSERT_TRUE(dom.setText(label, "한국어 中文 ✓"));
  EXPECT_EQ(dom.text(label), "한국어 中文 ✓");
}

void tree_writes(DomHost& dom) {
  DomHandle list = dom.byId("list");
  size_t before = dom.allCount();
  DomHandle li = dom.create("LI");
  ASSERT_NE(li, 0u);
  EXPECT_EQ(dom.tag(li), "li");
  EXPECT_EQ(dom.allCount(), before) << "not in the document until appended";
  ASSERT_TRUE(dom.setAttr(li, "id", "made"));
  // Lookup by id covers only the document, so the new element is not found until it has been
  // appended.
  EXPECT_EQ(dom.byId("made"), 0u);
  ASSERT_TRUE(dom.setText(li, "three"));
  ASSERT_TRUE(dom.append(list, li));
  EXPECT_EQ(dom.byId("made"), li);
  EXPECT_EQ(dom.text(list), "onetwothree");
  EXPECT_EQ(dom.allCount(), before + 1);
  // Moving an element keeps its handle; a cycle or the root is refused.
  DomHandle para = dom.byId("para");
  // Appending an element that already has a parent moves it, so the list loses its third text.
  ASSERT_TRUE(dom.append(para, li));
  EXPECT_EQ(dom.text(list), "onetwo");
  // At this point li sits inside para, so putting para into li would make a loop.
  EXPECT_FALSE(dom.append(li, para));
  EXPECT_FALSE(dom.append(li, dom.allItem(0)));
  EXPECT_FALSE(dom.append(li, 0));
  // Removed elements keep their handle and can come back.
  ASSERT_TRUE(dom.remove(li));
  EXPECT_EQ(dom.byId("made"), 0u);
  EXPECT_EQ(dom.text(li), "three");
  ASSERT_TRUE(dom.append(list, li));
  EXPECT_EQ(dom.byId("made"), li);
  // Clearing takes li out of the document with the other items, so its id is no longer found.
  ASSERT_TRUE(dom.clear(list));
  EXPECT_EQ(dom.text(list), "");
  EXPECT_EQ(dom.byId("made"), 0u);
  EXPECT_FALSE(dom.remove(dom.allItem(0)));
  // A created subtree that never reaches the document stays readable.
  DomHandle box = dom.create("div");
  DomHandle inner = dom.create("span");
  ASSERT_TRUE(dom.append(box, inner));
  ASSERT_TRUE(dom.setText(inner, "loose"));
  EXPECT_EQ(dom.text(box), "loose");
}

void class_tokens(DomHost& dom) {
  DomHandle para = dom.byId("para");
  ASSERT_TRUE(dom.setClass(para, "c", true));
  EXPECT_EQ(dom.attr(para, "class").value_or("?"), "a b c");
  ASSERT_TRUE(dom.setClass(para, "a", false));
  EXPECT_EQ(dom.attr(para, "class").value_or("?"), "b c");
  // Adding a token that is already present succeeds without repeating it or changing the order.
  ASSERT_TRUE(dom.setClass(para, "b", true));
  EXPECT_EQ(dom.attr(para, "class").value_or("?"), "b c");
  DomHandle plain = dom.byId("noclass");
  ASSERT_TRUE(dom.setClass(plain, "x", false));
  EXPECT_FALSE(dom.attr(plain, "class").has_value()) << "removing from nothing writes nothing";
  ASSERT_TRUE(dom.setClass(plain, "x", true));
  EXPECT_EQ(dom.attr(plain, "class").value_or("?"), "x");
  // Taking away the last token leaves an empty attribute, unlike the earlier removal, which never
  // created one.
  ASSERT_TRUE(dom.setClass(plain, "x", false));
  EXPECT_EQ(dom.attr(plain, "class").value_or("?"), "");
  EXPECT_FALSE(dom.setClass(plain, "two words", true));
  EXPECT_FALSE(dom.setClass(plain, "", true));
  ASSERT_TRUE(dom.setAttr(plain, "title", "tip \"quoted\" <b>"));
  EXPECT_EQ(dom.attr(plain, "title").value_or(""), "tip \"quoted\" <b>");
  ASSERT_TRUE(dom.setAttr(plain, "title", "second"));
  EXPECT_EQ(dom.attr(plain, "title").value_or(""), "second");
}

void form_values(DomHost& dom) {
  DomHandle name = dom.byId("name");
  EXPECT_EQ(dom.value(name), "initial");
  ASSERT_TRUE(dom.setValue(name, "typed <x>"));
  EXPECT_EQ(dom.value(name), "typed <x>");
  // Setting the value changes what the field currently holds, while the attribute keeps its
  // initial text.
  EXPECT_EQ(dom.attr(name, "value").value_or(""), "initial") << "the property, not the attribute";
  EXPECT_EQ(dom.value(dom.byId("notes")), "note");
  EXPECT_FALSE(dom.setValue(dom.byId("para"), "x"));

  DomHandle agree = dom.byId("agree");
  EXPECT_FALSE(dom.checked(agree));
  EXPECT_TRUE(dom.checked(dom.byId("pre")));
  ASSERT_TRUE(dom.setChecked(agree, true));
  EXPECT_TRUE(dom.checked(agree));
  // A checkbox without a value attribute has the value "on", whether or not it is checked.
  EXPECT_EQ(dom.value(agree), "on");
  // One radio of a group at a time.
  DomHandle r1 = dom.byId("r1");
  DomHandle r2 = dom.byId("r2");
  EXPECT_TRUE(dom.checked(r1));
  ASSERT_TRUE(dom.setChecked(r2, true));
  EXPECT_TRUE(dom.checked(r2));
  EXPECT_FALSE(dom.checked(r1));

  DomHandle choice = dom.byId("choice");
  EXPECT_EQ(dom.value(choice), "b");
  ASSERT_TRUE(dom.setValue(choice, "C text"));
  EXPECT_EQ(dom.value(choice), "C text") << "an option without a value attribute is its text";
  // A value that no option has is accepted but leaves nothing selected, so the drop-down reads as
  // empty.
  ASSERT_TRUE(dom.setValue(choice, "nope"));
  EXPECT_EQ(dom.value(choice), "");
  // A drop-down built by the window selects its first option.
  DomHandle empty = dom.byId("empty-select");
  EXPECT_EQ(dom.value(empty), "");
  for (const char* v : {"30", "60"}) {
    DomHandle option = dom.create("option");
    ASSERT_TRUE(dom.setAttr(option, "value", v));
    ASSERT_TRUE(dom.setText(option, std::string(v) + " fps"));
    ASSERT_TRUE(dom.append(empty, option));
  }
  // Nothing was chosen explicitly: the first option added became the selection, and adding "60"
  // did not move it.
  EXPECT_EQ(dom.value(empty), "30");
  ASSERT_TRUE(dom.setValue(empty, "60"));
  EXPECT_EQ(dom.value(empty), "60");
}

}  // namespace

const std::vector<DomContractCase>& dom_contract_cases() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and callers may ask for the list even during static initialisation.
  static const std::vector<DomContractCase> cases = {
      {"Lookups", lookups},         {"TextWrites", text_writes},   {"TreeWrites", tree_writes},
      {"ClassTokens", class_tokens}, {"FormValues", form_values},
  };
  return cases;
}

}  // namespace tvlx::test
