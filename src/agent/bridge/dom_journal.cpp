/*
 * Turns recorded page writes into JSON for the page and applies the same writes to a DomTree.
 * Operations enter the queue with batch 0, take_unsent stamps and serialises them, and confirm
 * drops them from the front once the page has caught up. Whatever is still queued, sent or not, is
 * what replay puts on top of an older snapshot, so the JSON and the replay of an operation must
 * mean the same change.
 */
#include "agent/bridge/dom_journal.h"

namespace tvlx::agent {
namespace {

const char* kind_name(JournalOp::Kind kind) {
  switch (kind) {
    case JournalOp::Kind::Create: return "create";
    case JournalOp::Kind::Append: return "append";
    case JournalOp::Kind::Remove: return "remove";
    case JournalOp::Kind::Clear: return "clear";
    case JournalOp::Kind::SetAttr: return "setAttr";
    case JournalOp::Kind::SetClass: return "setClass";
    case JournalOp::Kind::SetText: return "setText";
    case JournalOp::Kind::SetValue: return "setValue";
    case JournalOp::Kind::SetChecked: return "setChecked";
    case JournalOp::Kind::Call: return "call";
  }
  return "";
}

QString qstr(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QJsonObject journal_op_json(const JournalOp& op) {
  QJsonObject o;
  o["op"] = kind_name(op.kind);
  // Handles go out as double because page handles start at 0x80000000, beyond a signed 32-bit int;
  // a double holds each 32-bit value exactly.
  o["h"] = static_cast<double>(op.target);
  switch (op.kind) {
    case JournalOp::Kind::Create: o["tag"] = qstr(op.name); break;
    case JournalOp::Kind::Append: o["child"] = static_cast<double>(op.other); break;
    case JournalOp::Kind::SetAttr: o["name"] = qstr(op.name); o["value"] = qstr(op.value); break;
    case JournalOp::Kind::SetClass: o["name"] = qstr(op.name); o["on"] = op.on; break;
    case JournalOp::Kind::SetText:
    case JournalOp::Kind::SetValue: o["value"] = qstr(op.value); break;
    case JournalOp::Kind::SetChecked: o["on"] = op.on; break;
    case JournalOp::Kind::Call: o["name"] = qstr(op.name); o["args"] = op.args; break;
    case JournalOp::Kind::Remove:
    case JournalOp::Kind::Clear: break;
  }
  return o;
}

// Refusals by the tree are ignored: a Create whose handle is already present leaves that element
// alone, and later operations still run.
void journal_op_replay(DomTree& tree, const JournalOp& op) {
  switch (op.kind) {
    case JournalOp::Kind::Create: tree.createWithHandle(op.name, op.target); break;
    case JournalOp::Kind::Append: tree.append(op.target, op.other); break;
    case JournalOp::Kind::Remove: tree.remove(op.target); break;
    case JournalOp::Kind::Clear: tree.clear(op.target); break;
    case JournalOp::Kind::SetAttr: tree.setAttr(op.target, op.name, op.value); break;
    case JournalOp::Kind::SetClass: tree.setClass(op.target, op.name, op.on); break;
    case JournalOp::Kind::SetText: tree.setText(op.target, op.value); break;
    case JournalOp::Kind::SetValue: tree.setValue(op.target, op.value); break;
    case JournalOp::Kind::SetChecked: tree.setChecked(op.target, op.on); break;
    case JournalOp::Kind::Call: break;
  }
}

// `seq` must not be 0, since 0 marks an operation as unsent.
QJsonArray DomJournal::take_unsent(uint32_t seq) {
  QJsonArray out;
  for (JournalOp& op : ops_) {
    if (op.batch != 0) continue;
    op.batch = seq;
    out.append(journal_op_json(op));
  }
  return out;
}

// Stops at the first operation that is unsent or newer: batches 1, 1, 2, 0 with seq 1 leave 2, 0.
void DomJournal::confirm(uint32_t seq) {
  while (!ops_.empty() && ops_.front().batch != 0 && ops_.front().batch <= seq) ops_.pop_front();
}

void DomJournal::replay(DomTree& tree) const {
  for (const JournalOp& op : ops_) journal_op_replay(tree, op);
}

}  // namespace tvlx::agent
