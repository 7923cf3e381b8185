/*
 * Keeps a document as a map from handle to element, where children are listed by handle and each
 * element names its parent. A snapshot fills the map, reads compute text, values and selection
 * from it, and writes change it in place after checking that a document is loaded. Structural
 * writes go through detach, append and clear, which keep both directions of the parent link in
 * step, drop the cached tree-order list and repair the selection of an enclosing <select>.
 * Elements taken out normally stay in the map, so their handles still work and they can be
 * appended again.
 */
#include "agent/bridge/dom_tree.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonValue>

namespace tvlx::agent {
namespace {

// Limits for loading a snapshot. load_element calls itself once per level, so the depth limit also
// bounds the stack it uses.
constexpr int kMaxDepth = 512;
constexpr size_t kMaxElements = 200000;

// Changes ASCII letters only and ignores the locale; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The ordered set of a class attribute, as DOMTokenList parses it.
std::vector<std::string> tokens_of(std::string_view s) {
  // A repeated token keeps its first place: " b a b" gives b, a.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) {
      std::string t(s.substr(start, i - start));
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
    }
  }
  return out;
}

// Trims both ends and turns each run of whitespace into one space: "  a \n b " becomes "a b". A
// leading run is dropped because nothing has been written yet.
std::string collapse_spaces(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (is_space(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string utf8(const QString& s) { return s.toStdString(); }
// The length is passed along because a string_view need not end in a NUL.
QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool is_form_value(const std::string& tag) { return tag == "input" || tag == "textarea" || tag == "select"; }

}  // namespace

DomTree::Element* DomTree::find(DomHandle h) {
  auto it = elements_.find(h);
  return it == elements_.end() ? nullptr : &it->second;
}

const DomTree::Element* DomTree::find(DomHandle h) const {
  auto it = elements_.find(h);
  return it == elements_.end() ? nullptr : &it->second;
}

// Climbs the parent links until it meets the root. The bound matches the loader's: an element at
// depth 512 reaches the root on the last pass. A detached element ends at parent 0 and gives
// false.
bool DomTree::in_document(DomHandle h) const {
  for (int depth = 0; h != 0 && depth <= kMaxDepth; ++depth) {
    if (h == root_) return true;
    const Element* e = find(h);
    if (e == nullptr) return false;
    h = e->parent;
  }
  return false;
}

void DomTree::unload() {
  elements_.clear();
  root_ = 0;
  calls_.clear();
  changed();
}

// The root handle is set only after the root and all loose elements have loaded, so ready() stays
// false until then and a failure leaves nothing half loaded. Loose elements get parent 0: they
// answer by handle but are not found by byId or all(). next_local_ is not reset, so numbering of
// local <br> elements continues across loads.
bool DomTree::load(const QJsonObject& root, const QJsonArray& loose) {
  unload();
  next_handle_ = 1;
  bool ok = load_element(root, 0, 0);
  for (const QJsonValue& v : loose) ok = ok && v.isObject() && load_element(v.toObject(), 0, 0);
  if (!ok) {
    unload();
    return false;
  }
  root_ = static_cast<DomHandle>(root.value("h").toDouble());
  return true;
}

bool DomTree::load_element(const QJsonObject& node, DomHandle parent, int depth) {
  if (depth > kMaxDepth || elements_.size() >= kMaxElements) return false;
  // A missing or non-numeric handle becomes -1 and is refused with the other values outside 1 to
  // 0xFFFFFFFF; 0 is kept free to mean no element or a text node.
  double hv = node.value("h").toDouble(-1);
  if (hv < 1 || hv > 0xFFFFFFFF) return false;
  auto h = static_cast<DomHandle>(hv);
  QString tagname = node.value("t").toString();
  if (tagname.isEmpty() || elements_.count(h) != 0) return false;
  Element e;
  e.tag = lower(utf8(tagname));
  e.parent = parent;
  for (const QJsonValue& a : node.value("a").toArray()) {
    QJsonArray pair = a.toArray();
    if (pair.size() != 2) return false;
    e.attrs.emplace_back(utf8(pair[0].toString()), utf8(pair[1].toString()));
  }
  e.offset_height = node.value("o").toInt();
  // The element goes into the map before its children, so a descendant that repeats its handle is
  // caught as a duplicate.
  elements_.emplace(h, std::move(e));
  // Keeps create() clear of handles in use: loading handle 7 moves the next one to at least 8.
  // Page handles do not count.
  if (h < kPageHandleBase && h >= next_handle_) next_handle_ = h + 1;
  for (const QJsonValue& c : node.value("c").toArray()) {
    if (c.isString()) {
      find(h)->children.push_back({0, utf8(c.toString())});
    } else if (c.isObject()) {
      if (!load_element(c.toObject(), h, depth + 1)) return false;
      find(h)->children.push_back({static_cast<DomHandle>(c.toObject().value("h").toDouble()), {}});
    } else {
      return false;
    }
  }
  // Properties last: the value of a <select> names one of its options.
  Element& me = *find(h);
  // A value is stored only when it differs from the one worked out from attributes or text. An
  // untouched input therefore stays clean, and a later change of its value attribute still shows
  // in value(). For a textarea this needs the text children loaded first.
  if (node.contains("v") && is_form_value(me.tag) && me.tag != "select") {
    std::string v = utf8(node.value("v").toString());
    if (v != value(h)) me.value = v;
  }
  if (node.contains("k")) {
    bool k = node.value("k").toBool();
    if (k != checked(h)) me.checked = k;
  }
  // The index counts the options in options_of order. A missing index, -1 or one past the end
  // means that nothing is selected.
  if (me.tag == "select") {
    int index = node.value("si").toInt(-1);
    std::vector<DomHandle> options = options_of(h);
    me.selected = (index >= 0 && static_cast<size_t>(index) < options.size()) ? options[index] : 0;
  }
  return true;
}

QJsonObject DomTree::snapshot() const { return root_ == 0 ? QJsonObject{} : snapshot_of(root_); }

// The handle must be in the map, as it is dereferenced unchecked. Form state is written as value()
// and checked() compute it, so load_element can tell again whether it differs from the attributes.
QJsonObject DomTree::snapshot_of(DomHandle h) const {
  const Element& e = *find(h);
  QJsonObject o;
  o["h"] = static_cast<double>(h);
  o["t"] = qstr(e.tag);
  QJsonArray attrs;
  for (const auto& [name, v] : e.attrs) attrs.append(QJsonArray{qstr(name), qstr(v)});
  o["a"] = attrs;
  QJsonArray children;
  for (const Child& c : e.children) {
    if (c.element == 0) {
      children.append(qstr(c.text));
    } else {
      children.append(snapshot_of(c.element));
    }
  }
  o["c"] = children;
  if (is_form_value(e.tag)) o["v"] = qstr(value(h));
  if (e.tag == "input") o["k"] = checked(h);
  if (e.tag == "select") {
    std::vector<DomHandle> options = options_of(h);
    auto it = std::find(options.begin(), options.end(), e.selected);
    o["si"] = it == options.end() ? -1 : static_cast<int>(it - options.begin());
  }
  if (e.offset_height != 0) o["o"] = e.offset_height;
  return o;
}

std::string DomTree::canonical() const {
  std::string out;
  if (root_ != 0) canonical_of(root_, out);
  return out;
}

// Page handles, measured heights and the selected index are left out, so documents that differ
// only in page numbering or layout give the same text. A selection shows through the value of its
// <select>.
void DomTree::canonical_of(DomHandle h, std::string& out) const {
  const Element& e = *find(h);
  QJsonObject o;
  o["t"] = qstr(e.tag);
  if (h < kPageHandleBase) o["h"] = static_cast<double>(h);
  QJsonArray attrs;
  for (const auto& [name, v] : e.attrs) attrs.append(QJsonArray{qstr(name), qstr(v)});
  o["a"] = attrs;
  if (is_form_value(e.tag)) o["v"] = qstr(value(h));
  if (e.tag == "input") o["k"] = checked(h);
  out += QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
  out += "[";
  std::string pending;
  auto flush_text = [&] {
    // Wrapping the text in a JSON array gets it quoted and escaped, so brackets inside a text
    // cannot be mistaken for the ones that mark children.
    if (!pending.empty()) out += QJsonDocument(QJsonArray{qstr(pending)}).toJson(QJsonDocument::Compact).toStdString();
    pending.clear();
  };
  for (const Child& c : e.children) {
    if (c.element == 0) {
      pending += c.text;
    } else {
      flush_text();
      canonical_of(c.element, out);
    }
  }
  flush_text();
  out += "]";
}

// The new element has no parent until append() is called. A handle already in use is refused and
// its element left unchanged. Moving next_handle_ on here is also what advances create().
bool DomTree::createWithHandle(std::string_view tagname, DomHandle handle) {
  if (!ready() || handle == 0 || tagname.empty() || elements_.count(handle) != 0) return false;
  Element e;
  e.tag = lower(tagname);
  elements_.emplace(handle, std::move(e));
  if (handle < kPageHandleBase && handle >= next_handle_) next_handle_ = handle + 1;
  return true;
}

void DomTree::setOffsetHeight(DomHandle element, int height) {
  if (Element* e = find(element)) e->offset_height = height;
}

// Searches in tree order, so the first element wins when an id occurs twice. Detached elements are
// not found.
DomHandle DomTree::byId(std::string_view id) const {
  if (!ready() || id.empty()) return 0;
  for (DomHandle h : all()) {
    for (const auto& [name, v] : find(h)->attrs) {
      if (name == "id" && v == id) return h;
    }
  }
  return 0;
}

DomHandle DomTree::create(std::string_view tagname) {
  // Once the numbers below kPageHandleBase are used up this gives 0 instead of running into the
  // page's range.
  if (!ready() || tagname.empty() || next_handle_ >= kPageHandleBase) return 0;
  DomHandle h = next_handle_;
  return createWithHandle(tagname, h) ? h : 0;
}

void DomTree::detach(DomHandle h) {
  Element* e = find(h);
  if (e == nullptr || e->parent == 0) return;
  Element* p = find(e->parent);
  // The enclosing <select> must be found before the parent link is cut, while its options can only
  // be judged after the child has left the list.
  DomHandle select = select_of(e->parent);
  auto& kids = p->children;
  kids.erase(std::remove_if(kids.begin(), kids.end(), [h](const Child& c) { return c.element == h; }), kids.end());
  e->parent = 0;
  changed();
  if (select != 0) {
    Element* s = find(select);
    std::vector<DomHandle> options = options_of(select);
    if (std::find(options.begin(), options.end(), s->selected) == options.end()) reset_selection(select);
  }
}

// Inserting is always a move: the child leaves its old parent first, so appending it again to the
// same parent puts it last without a second entry. The cycle check comes before that, so a refused
// call leaves the child where it was. It starts at the parent itself, which also refuses appending
// an element to itself.
bool DomTree::append(DomHandle parent, DomHandle child) {
  Element* p = find(parent);
  Element* c = find(child);
  if (!ready() || p == nullptr || c == nullptr || child == root_) return false;
  for (DomHandle up = parent; up != 0; up = find(up)->parent) {
    if (up == child) return false;  // HierarchyRequestError
  }
  detach(child);
  c->parent = parent;
  p->children.push_back({child, {}});
  changed();
  selection_after_insert(child);
  return true;
}

bool DomTree::remove(DomHandle element) {
  if (!ready() || find(element) == nullptr || element == root_) return false;
  detach(element);
  return true;
}

void DomTree::drop_subtree(DomHandle h) {
  // Only the <br> elements of a text write are forgotten; anything the
  // logic may still hold a handle to stays, detached.
  Element* e = find(h);
  if (e == nullptr) return;
  // The children of a dropped element keep their links to it, so appending it again later brings
  // its content back too.
  e->parent = 0;
  if (h >= kLocalHandleBase) elements_.erase(h);
}

bool DomTree::clear(DomHandle element) {
  Element* e = find(element);
  if (!ready() || e == nullptr) return false;
  std::vector<Child> old;
  old.swap(e->children);
  for (const Child& c : old) {
    if (c.element != 0) drop_subtree(c.element);
  }
  changed();
  // Emptying a <select> leaves it without a selection; emptying one of its options changes only
  // that option's text and keeps a valid selection.
  if (DomHandle select = select_of(element)) reset_selection(select);
  return true;
}

std::string DomTree::tag(DomHandle element) const {
  const Element* e = find(element);
  return e == nullptr ? std::string() : e->tag;
}

std::optional<std::string> DomTree::attr(DomHandle element, std::string_view name) const {
  const Element* e = find(element);
  if (e == nullptr) return std::nullopt;
  std::string key = lower(name);
  for (const auto& [n, v] : e->attrs) {
    if (n == key) return v;
  }
  return std::nullopt;
}

// An existing attribute is overwritten in place, which keeps the attribute order. The cached list
// stays valid because it holds only handles.
bool DomTree::setAttr(DomHandle element, std::string_view name, std::string_view v) {
  Element* e = find(element);
  if (!ready() || e == nullptr || name.empty()) return false;
  std::string key = lower(name);
  for (auto& [n, old] : e->attrs) {
    if (n == key) {
      old = std::string(v);
      return true;
    }
  }
  e->attrs.emplace_back(key, std::string(v));
  return true;
}

// The attribute is rewritten from the parsed tokens: adding c to " a  b a" gives "a b c". Removing
// the last token leaves an empty class attribute, not a missing one.
bool DomTree::setClass(DomHandle element, std::string_view token, bool on) {
  Element* e = find(element);
  if (!ready() || e == nullptr || token.empty()) return false;
  for (char c : token) {
    if (is_space(c)) return false;  // InvalidCharacterError
  }
  std::optional<std::string> current = attr(element, "class");
  std::vector<std::string> tokens = tokens_of(current.value_or(""));
  auto it = std::find(tokens.begin(), tokens.end(), token);
  if (on && it == tokens.end()) tokens.emplace_back(token);
  if (!on && it != tokens.end()) tokens.erase(it);
  // DOMTokenList's update steps: no attribute and nothing to write stays so.
  if (!current && tokens.empty()) return true;
  std::string joined;
  for (const std::string& t : tokens) joined += (joined.empty() ? "" : " ") + t;
  return setAttr(element, "class", joined);
}

void DomTree::text_of(DomHandle h, std::string& out) const {
  const Element& e = *find(h);
  if (e.tag == "br") {
    out += '\n';
    return;
  }
  for (const Child& c : e.children) {
    if (c.element == 0) {
      out += c.text;
    } else {
      text_of(c.element, out);
    }
  }
}

std::string DomTree::text(DomHandle element) const {
  if (find(element) == nullptr) return {};
  std::string out;
  text_of(element, out);
  return out;
}

// clear() also does the checks for a loaded document and a known handle. "a\r\nb\rc" becomes the
// text a, a <br>, the text b, a <br> and the text c; empty pieces get no text node.
bool DomTree::setText(DomHandle element, std::string_view t) {
  if (!clear(element)) return false;
  Element* e = find(element);
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) e->children.push_back({0, piece});
    piece.clear();
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CRLF pair so it counts as one break; the length test covers a CR at the
      // very end.
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      flush();
      DomHandle br = next_local_++;
      Element b;
      b.tag = "br";
      b.parent = element;
      elements_.emplace(br, std::move(b));
      e = find(element);
      e->children.push_back({br, {}});
    } else {
      piece.push_back(c);
    }
  }
  flush();
  changed();
  return true;
}

// A value that was set wins over the markup for inputs and text areas. Otherwise a textarea gives
// its text and an input its value attribute, with "on" for a checkbox or radio button that has
// none, as HTML defines. A <select> without a selection gives an empty string.
std::string DomTree::value(DomHandle element) const {
  const Element* e = find(element);
  if (e == nullptr) return {};
  if (e->tag == "select") return e->selected == 0 ? std::string() : option_value(e->selected);
  if (e->tag == "option") return option_value(element);
  if (e->value) return *e->value;
  if (e->tag == "textarea") return text(element);
  if (e->tag == "input") {
    std::optional<std::string> v = attr(element, "value");
    if (v) return *v;
    std::string type = lower(attr(element, "type").value_or(""));
    return (type == "checkbox" || type == "radio") ? "on" : "";
  }
  return {};
}

bool DomTree::setValue(DomHandle element, std::string_view v) {
  Element* e = find(element);
  if (!ready() || e == nullptr || !is_form_value(e->tag)) return false;
  // The first option with that value is selected. Without a match the selection is emptied, yet
  // the call still returns true.
  if (e->tag == "select") {
    e->selected = 0;
    for (DomHandle o : options_of(element)) {
      if (option_value(o) == v) {
        e->selected = o;
        break;
      }
    }
    return true;
  }
  e->value = std::string(v);
  return true;
}

bool DomTree::checked(DomHandle element) const {
  const Element* e = find(element);
  if (e == nullptr || e->tag != "input") return false;
  if (e->checked) return *e->checked;
  return attr(element, "checked").has_value();
}

bool DomTree::setChecked(DomHandle element, bool on) {
  Element* e = find(element);
  if (!ready() || e == nullptr || e->tag != "input") return false;
  e->checked = on;
  // A checked radio button unchecks the others of its group in the document.
  std::optional<std::string> name = attr(element, "name");
  if (on && lower(attr(element, "type").value_or("")) == "radio" && name && !name->empty() && in_document(element)) {
    for (DomHandle other : all()) {
      if (other != element && tag(other) == "input" && lower(attr(other, "type").value_or("")) == "radio" &&
          attr(other, "name") == name) {
        // Stored as an explicit false: left unset, the other button would fall back to its checked
        // attribute.
        find(other)->checked = false;
      }
    }
  }
  return true;
}

// Builds the list once and reuses it until changed(), so stepping through allItem() does not walk
// the tree each time. The reference shows the new order only after another all() call, which
// refills the same vector; do not change the structure and call all() again while iterating over
// it.
const std::vector<DomHandle>& DomTree::all() const {
  if (all_valid_) return all_;
  all_.clear();
  if (root_ != 0) {
    std::vector<DomHandle> stack{root_};
    while (!stack.empty()) {
      DomHandle h = stack.back();
      stack.pop_back();
      all_.push_back(h);
      const auto& kids = find(h)->children;
      // Children are pushed in reverse so the first is taken next: a root with children A and B,
      // where A holds C, gives root, A, C, B.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        if (it->element != 0) stack.push_back(it->element);
      }
    }
  }
  all_valid_ = true;
  return all_;
}

size_t DomTree::allCount() const { return ready() ? all().size() : 0; }

DomHandle DomTree::allItem(size_t index) const {
  if (!ready()) return 0;
  const auto& list = all();
  return index < list.size() ? list[index] : 0;
}

// Only records the call for calls(); nothing runs, and unload() forgets it.
bool DomTree::call(std::string_view function, const QJsonArray& args) {
  if (!ready() || function.empty()) return false;
  calls_.push_back({std::string(function), args});
  return true;
}

int DomTree::offsetHeight(DomHandle element) const {
  const Element* e = find(element);
  return e == nullptr ? 0 : e->offset_height;
}

void DomTree::whenSettled(std::function<void()> then) {
  // Calling an empty std::function would throw, so an empty one is skipped.
  if (then) then();
}

// Counts options that are direct children or sit directly in a direct <optgroup>, in tree order;
// options inside other elements are passed over. The handle must be known.
std::vector<DomHandle> DomTree::options_of(DomHandle select) const {
  std::vector<DomHandle> out;
  std::vector<DomHandle> stack;
  const auto& kids = find(select)->children;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (it->element != 0) stack.push_back(it->element);
  }
  while (!stack.empty()) {
    DomHandle h = stack.back();
    stack.pop_back();
    const Element& e = *find(h);
    if (e.tag == "option") {
      out.push_back(h);
    } else if (e.tag == "optgroup") {
      for (auto it = e.children.rbegin(); it != e.children.rend(); ++it) {
        if (it->element != 0 && find(it->element)->tag == "option") stack.push_back(it->element);
      }
    }
  }
  return out;
}

std::string DomTree::option_value(DomHandle option) const {
  std::optional<std::string> v = attr(option, "value");
  return v ? *v : collapse_spaces(text(option));
}

void DomTree::reset_selection(DomHandle select) {
  // The selectedness setting of a drop-down: the first option when none is.
  Element* s = find(select);
  std::vector<DomHandle> options = options_of(select);
  // A selection that is still among the options is kept. Otherwise the first option without a
  // disabled attribute is taken; if there is none, the selection stays 0.
  if (s->selected != 0 && std::find(options.begin(), options.end(), s->selected) != options.end()) return;
  s->selected = 0;
  for (DomHandle o : options) {
    if (!attr(o, "disabled")) {
      s->selected = o;
      break;
    }
  }
}

// Three steps cover the deepest case, <option> in <optgroup> in <select>. The start node counts as
// the first, so clear() can pass the option itself.
DomHandle DomTree::select_of(DomHandle node) const {
  for (int depth = 0; node != 0 && depth < 3; ++depth) {
    const Element* e = find(node);
    if (e == nullptr) return 0;
    if (e->tag == "select") return node;
    node = e->parent;
  }
  return 0;
}

// Runs after the parent link is set, since it climbs from there. The first enabled option added to
// an empty drop-down becomes selected; a <select> with the multiple attribute is left alone.
void DomTree::selection_after_insert(DomHandle inserted) {
  DomHandle select = select_of(find(inserted)->parent);
  if (select == 0 || (tag(inserted) != "option" && tag(inserted) != "optgroup")) return;
  if (tag(select) == "select" && !attr(select, "multiple")) reset_selection(select);
}

}  // namespace tvlx::agent
