/*
 * Runs the agent's UI process from start to exit. InitInstance opens the log, takes the
 * single-instance mutex and loads the string tables before it creates the QApplication, then runs
 * the event loop with the window alive. Both ways out of it go through ExitInstance, which gives
 * up the mutex and releases the log. While the loop runs, this object also filters the
 * application's events to swallow certain keys.
 */
#include "agent/app/ui_app.h"

#include <cstring>

#include <QApplication>
#include <QKeyEvent>

#include "agent/link/window_messages.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"
#include "common/version/version.h"
#include "platform/system/named_mutex.h"
#include "platform/system/window_class.h"

namespace tvlx::agent {

CTVLX_UIApp::CTVLX_UIApp() = default;
CTVLX_UIApp::~CTVLX_UIApp() = default;

bool CTVLX_UIApp::InitMultipleApplicationBarrier() {
  uint32_t error = 0;
  mutex_ = platform::NamedMutex::create_owned(kAgentMutexName, &error);
  if (mutex_) return true;
  if (error != platform::kErrorAlreadyExists) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"CreateMutex error, lastError: 0x%08x", error);
    return false;
  }
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"another instance is already running, exit the program");
  platform::post_to_window_class(kAgentWindowClass, WM_TVLX_SHOW_WINDOW, 0, 0);
  return false;
}

bool CTVLX_UIApp::LoadStringTable() {
  LoadLanguageTexts(ReadLanguageFile("lang_tl.xml"));
  SelectLanguageForSystem();
  LoadErrorList(ReadLanguageFile("lang_error_list.xml"));
  SelectLanguageForSystem();
  return true;
}

int CTVLX_UIApp::InitInstance(int argc, char** argv) {
  log_set_path(platform::KnownFolder::LocalAppData, nullptr);
  TVLX_LOG(LOG_LEVEL_CRITICAL, LOG_TYPE_GENERAL, L"Agent Version : %s", CVersion::selfVersion().toString().c_str());
  // A second instance leaves before any window system is touched.
  if (!InitMultipleApplicationBarrier() || !LoadStringTable()) return ExitInstance();
  QApplication app(argc, argv);

  app.installEventFilter(this);
  // QApplication has already taken the options it recognises out of argc, so -hideui may stand
  // beside those, but any other extra argument leaves the window visible.
  bool visible = !(argc == 2 && std::strcmp(argv[1], "-hideui") == 0);
  int code = 0;
  {
    // The block destroys the window while the QApplication and the string tables still exist.
    CTVLX_UIDlg window(visible);
    if (window.OnInitDialog()) {
      code = QApplication::exec();
    } else {
      code = QApplication::exec();  // the version box ends the loop
    }
    window.DestroyWindow();
  }
  ClearStringTables();
  app.removeEventFilter(this);
  ExitInstance();
  return code;
}

// Also reached when the mutex was never obtained, hence the null check. InitInstance returns this
// 0 when another instance is running.
int CTVLX_UIApp::ExitInstance() {
  if (mutex_) mutex_->release();
  mutex_.reset();
  log_release();
  return 0;
}

bool CTVLX_UIApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5) f5_down_ = false;
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F5 && event->type() == QEvent::KeyPress) f5_down_ = true;
    bool ctrl_n = key->key() == Qt::Key_N && (key->modifiers() & Qt::ControlModifier);
    // Returning true stops the event before its target sees it. While F5 is held this drops every
    // key press, not just F5 itself.
    if (key->key() == Qt::Key_Escape || f5_down_ || ctrl_n) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tvlx::agent
