/*
 * Runs the agent's main window from start to shutdown. OnInitDialog builds the page and its views,
 * passes the version gate and only then starts the core; DestroyWindow ends the core first and
 * joins the workers after it. Events from other threads go through post(), which queues them for
 * WindowProc, and that routes them to the tablets, the diagnosis, the update dialog or the alert
 * popup. The page's own events arrive from PageMirror at onDocumentReady and onClick. Closing the
 * window only hides it, and visible_ records whether it may be on screen.
 */
#include "agent/ui/ui_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QImage>
#include <QWebEngineView>
#include <QWindow>

#include "agent/bridge/page_mirror.h"
#include "agent/link/agent_send.h"
#include "agent/link/link_state.h"
#include "agent/ui/alert_popup.h"
#include "agent/ui/app_profile.h"
#include "agent/ui/core_loader.h"
#include "agent/ui/inquiry_dlg.h"
#include "agent/ui/inquiry_folder.h"
#include "agent/ui/messagebox_confirm.h"
#include "agent/ui/page_input_filter.h"
#include "agent/services/installer_start.h"
#include "agent/services/update_checker.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/update_dlg.h"
#include "agent/ui/windows_version.h"
#include "agent/ui/xmessagebox.h"
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/process/program_end.h"
#include "platform/system/session_events.h"
#include "platform/system/system_events.h"
#include "platform/system/ui_language.h"
#include "platform/system/window_class.h"

namespace tvlx::agent {
namespace {

// The corner value is a diameter: OnInitDialog halves it, so the window's mask is rounded with a
// radius of 22.5.
constexpr int kWindowWidth = 841, kWindowHeight = 603, kWindowCorner = 45;
constexpr int kWifiTimerMs = 3000;

// The ids the main page's event map binds to a click (the tablet strip's
// buttons are found by their class instead).
constexpr std::string_view kMainPageClickIds[] = {
    "ButtonCancel", "option_hide",  "right_support",  "button_support",  "left_online_guide", "dig_faq",
    "check_update", "ButtonInit",   "select_display", "start_diagnosis", "btn_dig_recovery"};

std::string text_or(const char* code, const char* fallback) { return LookupText(code).value_or(fallback); }

}  // namespace

// The flag is only stored here; the window is first shown at the end of OnInitDialog.
CTVLX_UIDlg::CTVLX_UIDlg(bool visible) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), visible_(visible) {
  report_error_ = [this](const std::string& code) {
    // Converted before the thread starts and captured by value, because the code is a reference
    // that may not outlive this call.
    std::u16string wide = tvlx::text::utf8_to_utf16_lossy(code);
    report_threads_.start([wide] { TVLX_PIG::sendErrorReportToAppcenter(wide); });
  };
  app_icon_ = QIcon(QStringLiteral(":/images/app_128.png"));
  tray_idle_ = QIcon(QStringLiteral(":/images/tray_130.png"));
  tray_connected_ = QIcon(QStringLiteral(":/images/tray_131.png"));
  // verify_installer_ stays empty, which makes WindowProc use the updater's own check unless
  // SetInstallerHandlers sets another.
  start_installer_ = StartInstaller;
}

CTVLX_UIDlg::~CTVLX_UIDlg() {
  // The threads are ended before the views and boxes below are released, as their callbacks use
  // this window.
  DestroyWindow();
  confirm_.reset();
  alert_.reset();
  toast_.reset();
  init_dialog_.reset();
  diagnosis_.reset();
  main_page_.reset();
  tablets_.reset();
  // Deleted after the views, which were built on *mirror_, and before view_, whose page the mirror
  // was given. Deleting them here also takes them off the parent's list of children, so QWidget
  // does not delete them again.
  delete mirror_;
  delete view_;
}

bool CTVLX_UIDlg::OnInitDialog() {
  // 1. The page and its external object.
  view_ = new QWebEngineView(this);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  mirror_ = new PageMirror(view_->page(), this);
  mirror_->setListener(this);
  auto* input_filter = new PageInputFilter(QImage(QStringLiteral(":/images/png_216.png")).size(),
                                           QImage(QStringLiteral(":/images/png_218.png")).size(), [this] {
                                             // A frameless window has no title bar to drag, so the
                                             // window system is asked to move it. The handle is
                                             // null until the native window exists.
                                             if (windowHandle() != nullptr) windowHandle()->startSystemMove();
                                           }, view_);
  view_->installEventFilter(input_filter);
  // The web engine takes input in child widgets of the view, so a filter on the view alone would
  // miss it.
  for (QWidget* child : view_->findChildren<QWidget*>()) child->installEventFilter(input_filter);
  tablets_ = std::make_unique<TabletView>(*mirror_, *this);
  // MainPage is given *tablets_, so the tablet view has to exist first.
  main_page_ = std::make_unique<MainPage>(*mirror_, *tablets_, *this);
  DiagnosisEnvironment environment = system_diagnosis_environment();
  // Reads the atomic count, not the tablet view's state, which WindowProc changes on the UI
  // thread.
  environment.has_tablets = [this] { return connected_tablets_.load() > 0; };
  diagnosis_ = std::make_unique<DiagnosisView>(
      *mirror_, this, std::move(environment),
      DiagnosisUi{[this](const std::string& code) { ShowConfirmBox(code); },
                  [this](const std::string& code) { ShowAlertPopup(code); }});
  update_dialog_closed_ = false;

  // The session's end reaches the window as WM_QUERYENDSESSION, whatever
  // box is open, the version gate's included.
  session_watcher_ = std::make_unique<platform::SessionEndWatcher>(
      [this] { post({WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, nullptr}); });
  session_watcher_->start();

  // The profile's language before any box or dialog shows a text: the
  // version gate's box and an update found at start may open before the
  // page is complete, and the page's pass would not reach them.
  SelectLanguage(ProfileLanguage(GetProfileInt("selected_language", -1), platform::user_default_ui_language()));

  // 3. The version gate: an unsupported system never loads the core.
  if (CheckAllowedWindowsVersion() != 0) {
    XMSGBOXPARAMS params;
    params.custom_buttons = text_or("TL0003", "OK");
    XMessageBox(this, text_or("TL0010_1", "TL0010_1"), text_or("TL0001", "Tavolinex"), MB_ICONSTOP, params,
                [](int result) {
                  // Only the box's custom button ends the application from here. The false below
                  // is returned with neither core nor tray created, which is the case
                  // DestroyWindow's short path handles.
                  if (result == IDCUSTOM1) QApplication::exit(0);
                });
    return false;
  }

  // 4. The agent link's window, then the core.
  link_set_window(this);
  // Set before the result is known, so DestroyWindow calls the core's cleanup even when the start
  // reported an error.
  core_started_ = true;
  int ret = ServerCoreInitEx();
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"ServerCoreInitEx result: %d", ret);

  // 6. The system menu's About item.
  CreateSystemMenu();

  // 8. Reachable by class name for a second instance.
  class_listener_ = platform::WindowClassListener::create(
      kAgentWindowClass, [this](uint32_t message, uint64_t wparam, int64_t lparam) {
        // Only the show request is passed on; other messages to the class end here.
        if (message == WM_TVLX_SHOW_WINDOW) post({message, static_cast<uintptr_t>(wparam), lparam, nullptr});
      });
  if (class_listener_) {
    class_listener_->start();
  } else {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"window class %S not registered", kAgentWindowClass);
  }

  // 8. and 14. Session and device notifications (display changes come with them).
  RegisterSystemNotifications();

  // 10. Icon and title.
  setWindowIcon(app_icon_);
  setWindowTitle(QString::fromStdString(text_or("TL0001", "Tavolinex")));
  QApplication::setApplicationDisplayName(windowTitle());

  // 12. Tray, 13. size and place, 16. the agent-start notification, 17. corners.
  CreateTrayIcon();
  resize(kWindowWidth, kWindowHeight);
  view_->setGeometry(0, 0, kWindowWidth, kWindowHeight);
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Centred in the area left free by the taskbar: 1920 x 1040 at the origin gives x = (1920 - 841)
  // / 2 = 539 and y = (1040 - 603) / 2 = 218.
  move(screen.x() + (screen.width() - kWindowWidth) / 2, screen.y() + (screen.height() - kWindowHeight) / 2);
  ClearAttachmentFolder(AttachmentFolder());
  // Not a manual check, so an up-to-date result opens no box.
  RunUpdateManager(false);
  tvlx_server_agent_send_agent_start_notification();
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, kWindowWidth, kWindowHeight), kWindowCorner / 2.0, kWindowCorner / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));

  // Loaded last, when the listener, the views and the texts that the page's events need are in
  // place.
  view_->setUrl(QUrl(QStringLiteral("qrc:/pages/main.html")));
  if (visible_) show();
  return true;
}

int CTVLX_UIDlg::DestroyWindow() {
  // Taken when start-up stopped at the version gate: only the session watcher and any error
  // reports can be running.
  if (!core_started_ && tray_ == nullptr) {
    platform::begin_program_end();
    if (session_watcher_) {
      session_watcher_->stop();
      session_watcher_->join();
      session_watcher_.reset();
    }
    report_threads_.drain(std::chrono::seconds(30));
    return 0;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stop connect timer");
  if (wifi_timer_ != nullptr) wifi_timer_->stop();
  // The core goes first, so that no tablet is served or reconnected while
  // the workers end; then every worker's child process and upload is ended
  // at once (the log collector, curl, a mail to a silent server), so the
  // joins below take moments, not the minutes their own bounds allow.
  int ret = 0;
  if (core_started_) {
    ret = ServerCoreCleanupEx();
    if (ret == 0) link_set_window(nullptr);
    // Cleared whatever the cleanup returned, so a later call, the destructor's included, does not
    // clean up the core twice.
    core_started_ = false;
  }
  platform::begin_program_end();
  wifi_call_.join();
  internet_check_.join();
  if (diagnosis_) {
    diagnosis_->Stop();
    diagnosis_->Join();
  }
  if (class_listener_) {
    class_listener_->stop();
    class_listener_->join();
    class_listener_.reset();
  }
  UnregisterSystemNotifications();
  if (session_watcher_) {
    session_watcher_->stop();
    session_watcher_->join();
    session_watcher_.reset();
  }
  DestroyTrayIcon();
  update_dialog_.reset();
  inquiry_.reset();  // joins the inquiry's workers
  // The thread's callback posts to this window, so it has to be joined while the window still
  // exists.
  if (update_thread_) {
    update_thread_->stop();
    update_thread_->join();
    update_thread_.reset();
  }
  updater_.reset();
  // The wait is bounded, so a stuck report delays the exit by 30 seconds at most and is then
  // logged.
  if (!report_threads_.drain(std::chrono::seconds(30))) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"error reports still running at exit");
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"main window destroyed");
  return ret;
}

void CTVLX_UIDlg::post(WindowMessage message) {
  // Queued even when called on the UI thread, so a handler never runs inside its sender. The
  // message moves into the closure, which keeps its shared bytes alive until it is handled; Qt
  // drops the call if the window is destroyed first.
  QMetaObject::invokeMethod(this, [this, message = std::move(message)] { WindowProc(message); }, Qt::QueuedConnection);
}

void CTVLX_UIDlg::WindowProc(const WindowMessage& message) {
  switch (message.message) {
    case WM_TVLX_SHOW_WINDOW: ShowMainWindow(); break;
    case WM_QUERYENDSESSION:
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"WM_QUERYENDSESSION, lParam: 0x%x",
               static_cast<uint32_t>(message.lparam));
      // An lparam of 0, which Windows uses for shutdown and restart, sends 4; the logoff bit sends
      // 3. The session watcher posts the logoff bit, so it leads to 3. With neither, nothing is
      // sent, but the agent still leaves.
      if (message.lparam == 0) ServerCoreNotify("tvlx_server_core_noti_power_state_changed", 4);
      if (message.lparam & ENDSESSION_LOGOFF) ServerCoreNotify("tvlx_server_core_noti_power_state_changed", 3);
      // Here nothing ends the process for the session: the agent leaves as by Exit.
      OnTrayMenuExit();
      break;
    case WM_DISPLAYCHANGE:
    case WM_DEVICECHANGE:
    case WM_WTSSESSION_CHANGE: ProcessSystemMessage(message); break;
    case WM_USER_ERROR_ALERT:
      if (message.copy) OnErrorAlert(*message.copy);
      break;
    case WM_TVLX_UPDATE_RESULT:
      if (message.wparam == 1 && message.copy) {
        // A dialog from an earlier check is ended as cancelled before the new one takes its place.
        if (update_dialog_) update_dialog_->EndDialog(IDCANCEL);
        // Checked once more right before the start, against the signature that came with the download.
        CTVLX_UpdateDlg::Verifier verify = verify_installer_;
        // The updater is captured by value, so this dialog keeps verifying with it even after
        // RunUpdateManager has replaced updater_.
        if (!verify) verify = [updater = updater_](const std::string& path) { return updater->VerifyDownload(path); };
        update_dialog_ = MakeUpdateDialog(updater_, std::string(message.copy->begin(), message.copy->end()),
                                          verify, start_installer_, this, this);
        update_dialog_closed_ = false;
        update_dialog_->Open(false, [](int) {});
      } else if (message.wparam == 0) {
        ShowConfirmBox("TL0002");
      }
      break;
    case WM_TVLX_CHECK_UPDATE: RunUpdateManager(true); break;
    case WM_TVLX_UPDATE_DIALOG_CLOSED: update_dialog_closed_ = true; break;
    case WM_TVLX_FAQ_CLICKED: tvlx_server_agent_send_faq_clicked_analytics_notification(); break;
    case WM_TVLX_CONNECT_STATUS:
      if (message.copy && tablets_) {
        tablets_->ProcessConnectStatusNotification(*message.copy);
        // Updated after the view has processed the notice, so the diagnosis sees the new count.
        connected_tablets_.store(tablets_->state().connected().size());
      }
      break;
    case WM_TVLX_DIAGNOSIS_PROGRESS:
      if (diagnosis_) diagnosis_->OnUpdateDiagnosticResult(message);
      break;
    case WM_TVLX_RECOVERY_PROGRESS:
      if (diagnosis_) diagnosis_->OnUpdateRecoveryResult(message);
      break;
    case WM_TVLX_DISPLAY_CHANGED:
    case WM_TVLX_DISPLAY_LIST:
    case WM_TVLX_CLIENT_CONNECT_TYPE:
    case WM_TVLX_VIRTUAL_DISPLAY_AVAILABLE:
    case WM_TVLX_REQUEST_INIT_CLIENT_CONFIG:
    case WM_TVLX_INIT_CLIENT_CONFIG:
      OnTabletMessage(message);
      break;
    case WM_TVLX_DEVICE_CHANGED:
      TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_UI, L"window message 0x%x", message.message);
      break;
    default:
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_UI, L"unhandled window message 0x%x", message.message);
      break;
  }
}

void CTVLX_UIDlg::OnErrorAlert(const std::vector<uint8_t>& code_bytes) {
  std::u16string wide;
  // The code arrives as UTF-16 with the low byte first and ends at a zero unit: 41 00 42 00 00 00
  // gives "AB". An odd last byte is ignored, and empty input gives an empty code.
  for (size_t i = 0; i + 1 < code_bytes.size(); i += 2) {
    char16_t c = static_cast<char16_t>(code_bytes[i] | (code_bytes[i + 1] << 8));
    if (c == 0) break;
    wide.push_back(c);
  }
  std::string code = tvlx::text::utf16_to_utf8_lossy(wide);
  // Codes that share their first four characters count as one alert: after "AB12x" has been shown
  // and closed, "AB12y" opens no popup.
  std::string key = code.substr(0, 4);
  bool shown = false;
  for (const std::string& k : shown_alert_keys_) shown = shown || k == key;
  if (shown) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"error code already checked, error_code : %s", tvlx::text::wide(code).c_str());
  } else if (alert_ && alert_->IsOpen()) {
    // This code's key is not recorded, so it can still be shown if it comes again after the open
    // popup is closed.
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"WM_USER_ERROR_ALERT already opened, error_code : %s",
             tvlx::text::wide(code).c_str());
  } else {
    alert_ = std::make_shared<VA_Display_Alert_Popup>(this);
    alert_->SetErrorCode(code);
    alert_->Open(true, [this, code](int) {
      alert_.reset();
      shown_alert_keys_.push_back(code.substr(0, 4));
    });
  }
  // Reached from all three branches, so a repeated or suppressed alert is reported too.
  if (report_error_) report_error_(code);
}

void CTVLX_UIDlg::ShowConfirmBox(const std::string& code) { ShowConfirmBoxIn(confirm_, this, code); }

void CTVLX_UIDlg::RunUpdateManager(bool manual) {
  // The earlier check is stopped and joined before updater_ is replaced, so two checks never run
  // side by side.
  if (update_thread_) {
    update_thread_->stop();
    update_thread_->join();
  }
  updater_ = std::make_shared<CBimoroUpdater>(update_settings());
  // The callback touches no widget and only posts. A found update sends 1 with the installer's
  // path as bytes, an up-to-date result sends 0 after a manual check, and other outcomes send
  // nothing.
  update_thread_ = std::make_unique<UpdateThread>(updater_, [this](const UpdateResult& result) {
    if (result.outcome == UpdateOutcome::Ready) {
      auto path = std::make_shared<const std::vector<uint8_t>>(result.installer_path.begin(),
                                                               result.installer_path.end());
      post({WM_TVLX_UPDATE_RESULT, 1, 0, path});
    } else if (result.outcome == UpdateOutcome::UpToDate && result.manual) {
      post({WM_TVLX_UPDATE_RESULT, 0, 0, nullptr});
    }
  });
  update_thread_->start(manual);
}

void CTVLX_UIDlg::onDocumentReady() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"onDocumentComplete");
  view_->setZoomFactor(1.0);
  if (main_page_) main_page_->OnDocumentComplete();
  // The page can complete more than once; the timer is made and connected only the first time, or
  // each load would add another refresh.
  if (wifi_timer_ == nullptr) {
    wifi_timer_ = new QTimer(this);
    wifi_timer_->setInterval(kWifiTimerMs);
    connect(wifi_timer_, &QTimer::timeout, this, &CTVLX_UIDlg::SetWifiStateLabelWithWMI);
  }
  wifi_timer_->start();
}

void CTVLX_UIDlg::onClick(const std::vector<DomHandle>& path) {
  // A click on a button's inner label belongs to the button: the nearest
  // element of the path that the event map binds answers it.
  std::string id = bound_element_id(*mirror_, path, kMainPageClickIds);
  if (id == "ButtonCancel" || id == "option_hide") {
    HideMainWindow();
    return;
  }
  if (id == "right_support" || id == "button_support") {
    OpenInquiry();
    return;
  }
  OnPageClick(id, path);
}

CTVLX_InquiryDlg* CTVLX_UIDlg::OpenInquiry() {
  // The dialog object is kept and used again, and it is opened only while closed, so repeated
  // clicks keep to one support window.
  if (!inquiry_) inquiry_ = std::make_shared<CTVLX_InquiryDlg>(this);
  if (!inquiry_->IsOpen()) inquiry_->Open(false, [](int) {});
  return inquiry_.get();
}

void CTVLX_UIDlg::ShowMainWindow() {
  if (visible_ && isVisible()) {
    raise();
    activateWindow();
    return;
  }
  // Set before showNormal, because showEvent hides a window that appears while the flag is clear.
  visible_ = true;
  showNormal();
  raise();
  activateWindow();
  // Brings back the popup that HideMainWindow hid; it stayed open in the meantime, so OnErrorAlert
  // still counted it.
  if (alert_ && alert_->IsOpen()) alert_->show();
}

void CTVLX_UIDlg::HideMainWindow() {
  visible_ = false;
  hide();
  if (alert_ && alert_->IsOpen()) alert_->hide();
}

void CTVLX_UIDlg::showEvent(QShowEvent* event) {
  // Shown only through ShowMainWindow while the visible flag is clear.
  if (!visible_) QTimer::singleShot(0, this, &QWidget::hide);
  QWidget::showEvent(event);
}

void CTVLX_UIDlg::closeEvent(QCloseEvent* event) {
  // The system close command only hides the window.
  event->ignore();
  HideMainWindow();
}

}  // namespace tvlx::agent
