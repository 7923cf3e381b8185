// The small DOM: elements and text nodes with the properties the window
// logic reads (attributes, text, value, checked, measured height). It is the
// in-memory DomHost of the unit tests, loaded from a snapshot the browser
// produced, and the mirror of a real page inside PageMirror.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "agent/bridge/dom_host.h"

namespace tvlx::agent {

// One recorded call of a page function.
struct DomCall {
  std::string function;
  QJsonArray args;
};

class DomTree final : public DomHost {
 public:
  DomTree() = default;

  // Replaces the document by a snapshot: {"h","t","a":[[name,value]],"c":[...],
  // "v","k","si","o"} per element, a string per text node. The handles are
  // kept; C++ handles continue after the highest one seen. False (and an
  // empty document) for a malformed snapshot. `loose` holds elements out of
  // the document that the C++ side still names (created or removed by it).
  bool load(const QJsonObject& root, const QJsonArray& loose = {});
  void unload();
  // The document as a snapshot of the same shape.
  QJsonObject snapshot() const;
  // Text that two equal documents share: adjacent text nodes merged, empty
  // ones dropped, handles kept only where the C++ side chose them.
  std::string canonical() const;

  // Creates an element under a handle chosen elsewhere (journal replay).
  bool createWithHandle(std::string_view tag, DomHandle handle);
  void setOffsetHeight(DomHandle element, int height);
  const std::vector<DomCall>& calls() const { return calls_; }
  DomHandle root() const { return root_; }

  bool ready() const override { return root_ != 0; }
  DomHandle byId(std::string_view id) const override;
  DomHandle create(std::string_view tag) override;
  bool append(DomHandle parent, DomHandle child) override;
  bool remove(DomHandle element) override;
  bool clear(DomHandle element) override;
  std::string tag(DomHandle element) const override;
  std::optional<std::string> attr(DomHandle element, std::string_view name) const override;
  bool setAttr(DomHandle element, std::string_view name, std::string_view value) override;
  bool setClass(DomHandle element, std::string_view token, bool on) override;
  std::string text(DomHandle element) const override;
  bool setText(DomHandle element, std::string_view text) override;
  std::string value(DomHandle element) const override;
  bool setValue(DomHandle element, std::string_view value) override;
  bool checked(DomHandle element) const override;
  bool setChecked(DomHandle element, bool on) override;
  size_t allCount() const override;
  DomHandle allItem(size_t index) const override;
  bool call(std::string_view function, const QJsonArray& args) override;
  int offsetHeight(DomHandle element) const override;
  void whenSettled(std::function<void()> then) override;

 private:
  struct Child {
    DomHandle element = 0;  // 0: a text node
    std::string text;
  };
  struct Element {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Child> children;
    DomHandle parent = 0;
    std::optional<std::string> value;  // set once the value is dirty
    std::optional<bool> checked;       // set once checkedness is dirty
    DomHandle selected = 0;            // <select>: the selected <option>
    int offset_height = 0;
  };

  Element* find(DomHandle h);
  const Element* find(DomHandle h) const;
  bool in_document(DomHandle h) const;
  bool load_element(const QJsonObject& node, DomHandle parent, int depth);
  QJsonObject snapshot_of(DomHandle h) const;
  void canonical_of(DomHandle h, std::string& out) const;
  void text_of(DomHandle h, std::string& out) const;
  void detach(DomHandle h);
  void drop_subtree(DomHandle h);
  const std::vector<DomHandle>& all() const;
  void changed() { all_valid_ = false; }
  std::vector<DomHandle> options_of(DomHandle select) const;
  std::string option_value(DomHandle option) const;
  void reset_selection(DomHandle select);
  void selection_after_insert(DomHandle inserted);
  DomHandle select_of(DomHandle node) const;

  std::unordered_map<DomHandle, Element> elements_;
  DomHandle root_ = 0;
  DomHandle next_handle_ = 1;
  DomHandle next_local_ = kLocalHandleBase;
  std::vector<DomCall> calls_;
  mutable std::vector<DomHandle> all_;
  mutable bool all_valid_ = false;
};

}  // namespace tvlx::agent
