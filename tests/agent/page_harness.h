// A real page in Qt WebEngine (offscreen) with its mirror, for tests: load
// a page and wait for its ready snapshot, wait for the journal to settle,
// run a script and wait for its result. Tests may wait in an event loop;
// the product never does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include "agent/bridge/page_mirror.h"

namespace tvlx::test {

class RecordingEvents : public agent::PageEvents {
 public:
  int ready_count = 0;
  std::vector<std::vector<agent::DomHandle>> clicks;
  std::vector<std::vector<agent::DomHandle>> changes;
  std::vector<std::vector<agent::DomHandle>> focus_outs;
  std::vector<std::pair<std::string, QJsonArray>> externals;
  void onDocumentReady() override { ++ready_count; }
  void onClick(const std::vector<agent::DomHandle>& path) override { clicks.push_back(path); }
  void onChange(const std::vector<agent::DomHandle>& path) override { changes.push_back(path); }
  void onFocusOut(const std::vector<agent::DomHandle>& path) override { focus_outs.push_back(path); }
  void onExternal(const std::string& name, const QJsonArray& args) override { externals.emplace_back(name, args); }
};

// Runs the event loop until `done` holds or 20 s pass; returns `done()`.
bool wait_until(const std::function<bool()>& done, int limit_ms = 20000);
// Runs a script in the page and waits for its result.
QVariant run_script(QWebEnginePage& page, const QString& script);

class PageHarness {
 public:
  PageHarness();
  ~PageHarness();

  bool load(const QUrl& url);
  bool settle();
  QVariant eval(const QString& script);
  // The page's document as its bridge sees it (the browser's own walk).
  QJsonObject dump();

  QWebEnginePage& page() { return *page_; }
  agent::PageMirror& mirror() { return *mirror_; }
  RecordingEvents& events() { return events_; }

 private:
  std::unique_ptr<QWebEnginePage> page_;
  std::unique_ptr<agent::PageMirror> mirror_;
  RecordingEvents events_;
};

QUrl contract_page_url();
// The folder where tests keep artifacts (snapshots, screenshots).
std::string artifact_folder();

}  // namespace tvlx::test
