/*
 * Lists a page's elements first and then writes into each the text that the currently selected
 * string table holds for its class.
 */
#include "agent/ui/page_language.h"

#include <vector>

#include "agent/ui/string_tables.h"

namespace tvlx::agent {

void apply_page_language(DomHost& dom, CodeFrom from) {
  // A snapshot of the elements first: the writes below add <br> elements.
  std::vector<DomHandle> elements;
  for (size_t i = 0; i < dom.allCount(); ++i) elements.push_back(dom.allItem(i));
  for (DomHandle h : elements) {
    std::string cls = dom.attr(h, "class").value_or("");
    if (cls.empty()) continue;
    // Without a blank, find returns npos and substr keeps the whole class.
    std::string code = from == CodeFrom::FirstClassToken ? cls.substr(0, cls.find(' ')) : cls;
    std::optional<std::string> text = LookupText(code);
    if (!text) continue;
    if (!dom.attr(h, "title").value_or("").empty()) {
      dom.setAttr(h, "title", *text);
    } else {
      dom.setText(h, *text);
    }
  }
}

}  // namespace tvlx::agent
