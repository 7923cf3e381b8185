// The DomHost of a real page in Qt WebEngine. Reads come from a mirror of
// the page; writes change the mirror and go into a journal that is sent to
// the page once per event-loop turn, without waiting for an answer. The
// page's bridge script confirms each batch and sends a snapshot whenever
// something else changed its document; the mirror is then reloaded and the
// unconfirmed writes replayed on it.
#pragma once

#include <functional>
#include <vector>

#include <QObject>

#include "agent/bridge/dom_journal.h"
#include "agent/bridge/dom_tree.h"
#include "agent/bridge/page_events.h"

class QWebEnginePage;
class QWebChannel;

namespace tvlx::agent {

class BridgeChannel;

class PageMirror final : public QObject, public DomHost {
  Q_OBJECT
 public:
  // Installs the bridge script and the channel on `page` (not owned).
  explicit PageMirror(QWebEnginePage* page, QObject* parent = nullptr);
  ~PageMirror() override;

  void setListener(PageEvents* events) { events_ = events; }
  const DomTree& mirror() const { return tree_; }
  // Every write has been confirmed by the page.
  bool settled() const;

  bool ready() const override { return doc_ != 0 && tree_.ready(); }
  DomHandle byId(std::string_view id) const override { return ready() ? tree_.byId(id) : 0; }
  DomHandle create(std::string_view tag) override;
  bool append(DomHandle parent, DomHandle child) override;
  bool remove(DomHandle element) override;
  bool clear(DomHandle element) override;
  std::string tag(DomHandle element) const override { return tree_.tag(element); }
  std::optional<std::string> attr(DomHandle element, std::string_view name) const override {
    return tree_.attr(element, name);
  }
  bool setAttr(DomHandle element, std::string_view name, std::string_view value) override;
  bool setClass(DomHandle element, std::string_view token, bool on) override;
  std::string text(DomHandle element) const override { return tree_.text(element); }
  bool setText(DomHandle element, std::string_view text) override;
  std::string value(DomHandle element) const override { return tree_.value(element); }
  bool setValue(DomHandle element, std::string_view value) override;
  bool checked(DomHandle element) const override { return tree_.checked(element); }
  bool setChecked(DomHandle element, bool on) override;
  size_t allCount() const override { return tree_.allCount(); }
  DomHandle allItem(size_t index) const override { return tree_.allItem(index); }
  bool call(std::string_view function, const QJsonArray& args) override;
  int offsetHeight(DomHandle element) const override { return tree_.offsetHeight(element); }
  void whenSettled(std::function<void()> then) override;

 private:
  bool record(bool applied, JournalOp op);
  void on_message(const QString& json);
  void drop_document();
  void schedule_flush();
  void flush();
  void run_settled();

  QWebEnginePage* page_;
  BridgeChannel* host_;
  QWebChannel* channel_;
  PageEvents* events_ = nullptr;
  DomTree tree_;
  DomJournal journal_;
  double doc_ = 0;
  uint32_t sent_seq_ = 0;
  uint32_t confirmed_seq_ = 0;
  DomHandle next_handle_ = 1;
  bool flush_scheduled_ = false;
  std::vector<std::function<void()>> settled_;
};

// The script injected into every page: qwebchannel.js and the bridge.
QString bridge_script_source();

}  // namespace tvlx::agent
