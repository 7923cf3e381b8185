/*
 * Keeps a local copy of the page's DOM and feeds changes both ways. A write changes tree_ first,
 * then enters journal_, and a zero-delay timer sends all unsent operations as one numbered batch
 * of script. Messages from the page come back through on_message, which confirms batches, reloads
 * the tree, or passes events to the listener. doc_ ties both directions to one document: while it
 * is 0, writes are refused and messages other than "ready" are ignored. sent_seq_ and
 * confirmed_seq_ count batches within that document, and callbacks in settled_ wait until the two
 * agree and nothing is left to send.
 */
#include "agent/bridge/page_mirror.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "agent/bridge/bridge_channel.h"
#include "common/log/logger.h"

namespace tvlx::agent {
namespace {

QString read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// JSON numbers arrive as doubles; an entry that is not a number becomes handle 0, which create()
// uses for "no element".
std::vector<DomHandle> handles_of(const QJsonArray& list) {
  std::vector<DomHandle> out;
  for (const QJsonValue& v : list) out.push_back(static_cast<DomHandle>(v.toDouble()));
  return out;
}

}  // namespace

// The channel library comes first in the joined text, so what it defines exists by the time
// bridge.js runs. A resource that cannot be opened adds an empty string.
QString bridge_script_source() {
  return read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
         read_resource(QStringLiteral(":/bridge/bridge.js"));
}

// The script, the channel and the calls made by flush() all use the main world. JavaScript worlds
// do not see each other's globals, so moving one of them alone would cut the bridge off.
PageMirror::PageMirror(QWebEnginePage* page, QObject* parent)
    : QObject(parent), page_(page), host_(new BridgeChannel(this)), channel_(new QWebChannel(this)) {
  QWebEngineScript script;
  script.setName(QStringLiteral("tvlx-bridge"));
  script.setSourceCode(bridge_script_source());
  // At document creation the bridge is in place before the page's own scripts run.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  // Only the main frame gets the bridge, since doc_ and tree_ can hold just one document.
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);
  channel_->registerObject(QStringLiteral("tvlxHost"), host_);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  // Each message of the page is handled in a turn of its own, never inside
  // the channel's delivery.
  connect(host_, &BridgeChannel::received, this, &PageMirror::on_message, Qt::QueuedConnection);
  connect(page_, &QWebEnginePage::loadStarted, this, &PageMirror::drop_document);
}

PageMirror::~PageMirror() = default;

bool PageMirror::settled() const {
  // All four parts are needed: a write may be waiting for the timer, lie unsent in the journal, or
  // be sent but unanswered. With batch 3 sent and batch 2 confirmed, this is still false.
  return ready() && !flush_scheduled_ && !journal_.has_unsent() && confirmed_seq_ == sent_seq_;
}

// Journals only what the mirror accepted, so a refused write never reaches the page. Callers test
// ready() first, and the short circuit keeps the tree untouched when there is no document.
bool PageMirror::record(bool applied, JournalOp op) {
  if (!applied) return false;
  journal_.record(std::move(op));
  schedule_flush();
  return true;
}

DomHandle PageMirror::create(std::string_view tag) {
  // Handles made here stay below kPageHandleBase. The counter moves on only after success and is
  // not reset with the document, so a handle from an earlier page is not handed out again.
  if (!ready() || next_handle_ >= kPageHandleBase) return 0;
  DomHandle h = next_handle_;
  if (!tree_.createWithHandle(tag, h)) return 0;
  ++next_handle_;
  record(true, {.kind = JournalOp::Kind::Create, .target = h, .name = std::string(tag)});
  return h;
}

bool PageMirror::append(DomHandle parent, DomHandle child) {
  return ready() && record(tree_.append(parent, child), {.kind = JournalOp::Kind::Append, .target = parent,
                                                         .other = child});
}

bool PageMirror::remove(DomHandle element) {
  return ready() && record(tree_.remove(element), {.kind = JournalOp::Kind::Remove, .target = element});
}

bool PageMirror::clear(DomHandle element) {
  return ready() && record(tree_.clear(element), {.kind = JournalOp::Kind::Clear, .target = element});
}

bool PageMirror::setAttr(DomHandle element, std::string_view name, std::string_view value) {
  return ready() && record(tree_.setAttr(element, name, value), {.kind = JournalOp::Kind::SetAttr, .target = element,
                                                                 .name = std::string(name),
                                                                 .value = std::string(value)});
}

bool PageMirror::setClass(DomHandle element, std::string_view token, bool on) {
  return ready() && record(tree_.setClass(element, token, on), {.kind = JournalOp::Kind::SetClass, .target = element,
                                                                .name = std::string(token), .on = on});
}

bool PageMirror::setText(DomHandle element, std::string_view text) {
  return ready() && record(tree_.setText(element, text), {.kind = JournalOp::Kind::SetText, .target = element,
                                                          .value = std::string(text)});
}

bool PageMirror::setValue(DomHandle element, std::string_view value) {
  return ready() && record(tree_.setValue(element, value), {.kind = JournalOp::Kind::SetValue, .target = element,
                                                            .value = std::string(value)});
}

bool PageMirror::setChecked(DomHandle element, bool on) {
  return ready() && record(tree_.setChecked(element, on), {.kind = JournalOp::Kind::SetChecked, .target = element,
                                                           .on = on});
}

// Changes nothing in the mirror; the call shares the journal with the writes and is sent in the
// same batches.
bool PageMirror::call(std::string_view function, const QJsonArray& args) {
  return ready() && !function.empty() &&
         record(true, {.kind = JournalOp::Kind::Call, .name = std::string(function), .args = args});
}

void PageMirror::whenSettled(std::function<void()> then) {
  if (!then) return;
  settled_.push_back(std::move(then));
  // When nothing is pending, `then` runs before this method returns.
  if (settled()) run_settled();
}

void PageMirror::run_settled() {
  std::vector<std::function<void()>> ready_now;
  // The list is emptied before the callbacks run, so one that calls whenSettled() again does not
  // alter the vector being walked.
  ready_now.swap(settled_);
  for (auto& f : ready_now) f();
}

void PageMirror::schedule_flush() {
  // Ten writes in one turn start one timer and leave as one batch.
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  QTimer::singleShot(0, this, &PageMirror::flush);
}

void PageMirror::flush() {
  flush_scheduled_ = false;
  // The document may have been dropped since the timer was started; the flag is cleared first, so
  // later writes can schedule again.
  if (!ready() || !journal_.has_unsent()) return;
  uint32_t seq = ++sent_seq_;
  QJsonArray ops = journal_.take_unsent(seq);
  // The operations travel as a JSON literal: data, never script.
  QString json = QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact));
  // JSON allows these two separators raw inside strings, but JavaScript before ES2019 treats them
  // as line ends and would reject the script.
  json.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
  // Format 'f' with no decimals writes the document number in full; the default format would turn
  // 1234567 into 1.23457e+06.
  QString script = QStringLiteral("window.__tvlxBridge&&window.__tvlxBridge.apply(") + QString::number(doc_, 'f', 0) +
                   QStringLiteral(",") + QString::number(seq) + QStringLiteral(",") + json + QStringLiteral(")");
  page_->runJavaScript(script, QWebEngineScript::MainWorld);
}

// Runs when a load starts. Writes fail from here until the next "ready", and waiting callbacks are
// discarded without being called. A timer already started may still fire; flush() then finds no
// document and sends nothing.
void PageMirror::drop_document() {
  doc_ = 0;
  tree_.unload();
  journal_.clear();
  sent_seq_ = confirmed_seq_ = 0;
  settled_.clear();
}

void PageMirror::on_message(const QString& json) {
  QJsonObject m = QJsonDocument::fromJson(json.toUtf8()).object();
  QString type = m.value("type").toString();
  double doc = m.value("doc").toDouble();
  // Handled before the document check below, because this message brings the new document number.
  if (type == QLatin1String("ready")) {
    if (!tree_.load(m.value("tree").toObject())) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"unreadable page snapshot");
      return;
    }
    doc_ = doc;
    journal_.clear();
    sent_seq_ = confirmed_seq_ = 0;
    if (events_ != nullptr) events_->onDocumentReady();
    // If the listener has just written something, settled() is false and the callbacks wait for
    // that batch to be confirmed.
    if (settled()) run_settled();
    return;
  }
  if (doc != doc_ || doc_ == 0) return;  // another document's, or none yet
  if (type == QLatin1String("snapshot")) {
    auto seq = static_cast<uint32_t>(m.value("seq").toDouble());
    // Confirming comes before the replay, so only writes the snapshot lacks are applied again.
    // With batch 5 sent and a snapshot at 4, batch 5 is replayed and the mirror stays unsettled.
    journal_.confirm(seq);
    confirmed_seq_ = seq;
    if (!tree_.load(m.value("tree").toObject(), m.value("loose").toArray())) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"unreadable page snapshot");
      drop_document();
      return;
    }
    journal_.replay(tree_);
  } else if (type == QLatin1String("confirm")) {
    auto seq = static_cast<uint32_t>(m.value("seq").toDouble());
    journal_.confirm(seq);
    confirmed_seq_ = seq;
    for (const QJsonValue& v : m.value("m").toArray()) {
      QJsonArray pair = v.toArray();
      // Each pair is a handle and its height: [12, 340] sets element 12 to 340.
      tree_.setOffsetHeight(static_cast<DomHandle>(pair[0].toDouble()), pair[1].toInt());
    }
  } else if (type == QLatin1String("event") && events_ != nullptr) {
    std::vector<DomHandle> path = handles_of(m.value("path").toArray());
    if (m.value("name").toString() == QLatin1String("click")) events_->onClick(path);
    if (m.value("name").toString() == QLatin1String("change")) events_->onChange(path);
    if (m.value("name").toString() == QLatin1String("focusout")) events_->onFocusOut(path);
  } else if (type == QLatin1String("external") && events_ != nullptr) {
    events_->onExternal(m.value("name").toString().toStdString(), m.value("args").toArray());
  }
  if (settled()) run_settled();
}

}  // namespace tvlx::agent
