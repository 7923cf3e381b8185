/*
 * Pumps the Qt event loop so that a test can wait, in straight-line code, for results that arrive
 * by callback. Each wait goes through wait_until with its own condition: load watches the ready
 * events that the mirror reports to events_, settle asks the mirror, and run_script watches a flag
 * its callback sets. eval and dump build on run_script.
 */
#include "page_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>

namespace tvlx::test {

bool wait_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

PageHarness::PageHarness()
    : page_(std::make_unique<QWebEnginePage>()), mirror_(std::make_unique<agent::PageMirror>(page_.get())) {
  mirror_->setListener(&events_);
}

PageHarness::~PageHarness() {
  // Reset by hand because members die in reverse order, which would take events_ first while the
  // mirror still has it as listener.
  mirror_.reset();
  page_.reset();
}

bool PageHarness::load(const QUrl& url) {
  // Counting from here makes a second load wait for its own ready event, not pass on the earlier
  // page's.
  int before = events_.ready_count;
  page_->load(url);
  return wait_until([&] { return events_.ready_count > before && mirror_->ready(); });
}

bool PageHarness::settle() {
  return wait_until([&] { return mirror_->settled(); });
}

QVariant run_script(QWebEnginePage& page, const QString& script) {
  bool done = false;
  QVariant result;
  page.runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  wait_until([&] { return done; });
  return result;
}

QVariant PageHarness::eval(const QString& script) { return run_script(*page_, script); }

QJsonObject PageHarness::dump() {
  QString json = eval(QStringLiteral("JSON.stringify(window.__tvlxBridge.dump())")).toString();
  return QJsonDocument::fromJson(json.toUtf8()).object();
}

QUrl contract_page_url() { return QUrl::fromLocalFile(QStringLiteral(TVLX_TEST_PAGES "/contract.html")); }

std::string artifact_folder() {
  QDir().mkpath(QStringLiteral(TVLX_ARTIFACTS));
  return TVLX_ARTIFACTS;
}

}  // namespace tvlx::test
