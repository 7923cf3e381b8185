// The writes of the window logic waiting for the page: each is applied to
// the mirror at once and sent to the page in numbered batches; a batch stays
// here until the page confirms it, so a snapshot that predates it can be
// brought up to date by replaying what is left.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <QJsonArray>
#include <QJsonObject>

#include "agent/bridge/dom_tree.h"

namespace tvlx::agent {

struct JournalOp {
  enum class Kind { Create, Append, Remove, Clear, SetAttr, SetClass, SetText, SetValue, SetChecked, Call };
  Kind kind = Kind::Create;
  DomHandle target = 0;
  DomHandle other = 0;  // Append: the child
  std::string name;     // tag, attribute, class token or function
  std::string value;
  bool on = false;
  QJsonArray args;
  uint32_t batch = 0;  // 0 until sent
};

// The operation as the bridge script reads it.
QJsonObject journal_op_json(const JournalOp& op);
// Applies the operation to a tree (calls are the page's business: nothing).
void journal_op_replay(DomTree& tree, const JournalOp& op);

class DomJournal {
 public:
  void record(JournalOp op) { ops_.push_back(std::move(op)); }
  bool has_unsent() const { return !ops_.empty() && ops_.back().batch == 0; }
  bool empty() const { return ops_.empty(); }
  // Marks every unsent operation as batch `seq` and returns them in order.
  QJsonArray take_unsent(uint32_t seq);
  // The page has applied every batch up to `seq`.
  void confirm(uint32_t seq);
  void replay(DomTree& tree) const;
  void clear() { ops_.clear(); }

 private:
  std::deque<JournalOp> ops_;
};

}  // namespace tvlx::agent
