// The window logic's synchronous view of an HTML page. Two implementations:
// DomTree (in memory, for unit tests) and PageMirror (a real page in Qt
// WebEngine, read from a mirror and written through a journal). UI thread
// only. Handles are stable numbers for elements, 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QJsonArray>

namespace tvlx::agent {

using DomHandle = uint32_t;

// Handle ranges: the C++ side numbers the elements it creates below
// kPageHandleBase, the page numbers every other element from it upward, and
// the mirror names the <br> elements of its own text writes from
// kLocalHandleBase (they get page numbers at the next snapshot).
constexpr DomHandle kPageHandleBase = 0x80000000u;
constexpr DomHandle kLocalHandleBase = 0xF0000000u;

class DomHost {
 public:
  virtual ~DomHost() = default;

  // A loaded document is present. Before that reads give nothing and
  // writes are refused (false).
  virtual bool ready() const = 0;

  // getElementById among the elements in the document.
  virtual DomHandle byId(std::string_view id) const = 0;
  // A new element, not yet in the document.
  virtual DomHandle create(std::string_view tag) = 0;
  // Moves `child` to the end of `parent` (refused when it would make a cycle).
  virtual bool append(DomHandle parent, DomHandle child) = 0;
  // Takes the element out of its parent; the handle stays valid.
  virtual bool remove(DomHandle element) = 0;
  // Removes every child node.
  virtual bool clear(DomHandle element) = 0;

  // Lower-case tag name; empty for an unknown handle.
  virtual std::string tag(DomHandle element) const = 0;
  virtual std::optional<std::string> attr(DomHandle element, std::string_view name) const = 0;
  virtual bool setAttr(DomHandle element, std::string_view name, std::string_view value) = 0;
  // classList.add (on) or classList.remove (off).
  virtual bool setClass(DomHandle element, std::string_view token, bool on) = 0;

  // Text of the element's descendants, <br> read as LF.
  virtual std::string text(DomHandle element) const = 0;
  // The innerText setter: children replaced by the text, each LF, CR or
  // CRLF becoming one <br>. Never markup.
  virtual bool setText(DomHandle element, std::string_view text) = 0;

  // The value and checked properties of form controls.
  virtual std::string value(DomHandle element) const = 0;
  virtual bool setValue(DomHandle element, std::string_view value) = 0;
  virtual bool checked(DomHandle element) const = 0;
  virtual bool setChecked(DomHandle element, bool on) = 0;

  // document.all: the document's elements in tree order.
  virtual size_t allCount() const = 0;
  virtual DomHandle allItem(size_t index) const = 0;

  // Calls a function of the page's global scope with JSON arguments.
  virtual bool call(std::string_view function, const QJsonArray& args) = 0;

  // The element's offsetHeight as last measured by the page (0 unknown).
  virtual int offsetHeight(DomHandle element) const = 0;
  // Runs `then` once every write so far has reached the page (in memory: at once).
  virtual void whenSettled(std::function<void()> then) = 0;
};

}  // namespace tvlx::agent
