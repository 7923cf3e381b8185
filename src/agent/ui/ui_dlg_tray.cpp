// The tray icon of the main window: its menu (show, exit), its tooltip and
// the exit that ends the program.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "agent/link/agent_send.h"
#include "agent/link/link_state.h"
#include "agent/ui/alert_popup.h"
#include "agent/ui/messagebox_confirm.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"

namespace tvlx::agent {
namespace {

constexpr int kTrayAttempts = 10;
constexpr int kTrayRetryMs = 1000;
constexpr size_t kTipChars = 127;

QString tray_text(const char* code) { return QString::fromStdString(LookupText(code).value_or(code)); }

}  // namespace

void CTVLX_UIDlg::CreateTrayIcon() {
  tray_ = new QSystemTrayIcon(tray_idle_, this);
  tray_->setToolTip(tray_text("TL0012").left(static_cast<qsizetype>(kTipChars)));
  tray_menu_ = new QMenu(this);
  connect(tray_menu_, &QMenu::aboutToShow, this, &CTVLX_UIDlg::RebuildTrayMenu);
  RebuildTrayMenu();
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { ProcessTrayEvent(static_cast<int>(reason)); });
  TryAddTrayIcon(1);
}

void CTVLX_UIDlg::TryAddTrayIcon(int attempt) {
  if (tray_ == nullptr) return;
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_->show();
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"tray icon added");
    return;
  }
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"Shell_NotifyIcon, NIM_ADD, fRet: 0x%08x, lastError: 0x%08x. retrying..", 0u,
           0u);
  if (attempt < kTrayAttempts) QTimer::singleShot(kTrayRetryMs, this, [this, attempt] { TryAddTrayIcon(attempt + 1); });
}

void CTVLX_UIDlg::RebuildTrayMenu() {
  tray_menu_->clear();
  QAction* show = tray_menu_->addAction(tray_text("TL0013"));
  show->setData(kTrayMenuShow);
  connect(show, &QAction::triggered, this, &CTVLX_UIDlg::ShowMainWindow);
  QAction* exit = tray_menu_->addAction(tray_text("TL0014"));
  exit->setData(kTrayMenuExit);
  connect(exit, &QAction::triggered, this, &CTVLX_UIDlg::OnTrayMenuExit);
}

void CTVLX_UIDlg::UpdateTrayIcon(const QIcon& icon) {
  if (tray_ != nullptr) tray_->setIcon(icon);
}

void CTVLX_UIDlg::DestroyTrayIcon() {
  if (tray_ == nullptr) return;
  tray_->hide();
  delete tray_;
  tray_ = nullptr;
}

void CTVLX_UIDlg::ProcessTrayEvent(int reason) {
  switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick: ShowMainWindow(); break;
    default: break;
  }
}

void CTVLX_UIDlg::OnTrayMenuExit() {
  // 1. The core closes every tablet route before this call returns.
  // (Behind the version gate no core was started: there is no one to tell.)
  if (core_started_) {
    auto* exit_message =
        tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_EXIT, TVLX_MESSAGE_TYPE_NOTIFICATION);
    if (tvlx_server_agent_sync_send(exit_message) != 0) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to send agent_exit notification.");
    }
  }
  // 3. Open popups end; 4. the event loop ends and the application destroys the window.
  if (alert_) alert_->EndDialog(IDOK);
  if (confirm_) confirm_->EndDialog(IDOK);
  // exit(), not quit(): quit() first asks every window to close, and the
  // main window refuses (closing only hides it).
  QApplication::exit(0);
}

}  // namespace tvlx::agent
