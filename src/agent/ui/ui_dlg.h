// The agent's main window: the HTML page that is the whole user interface,
// the tray icon, the popups, and the handling of every private window
// message. Core and worker threads reach it only through post(); each
// message is handled in a turn of its own on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "agent/bridge/page_events.h"
#include "agent/link/thread_set.h"
#include "agent/link/window_messages.h"
#include "agent/ui/background_call.h"
#include "agent/ui/diagnosis_view.h"
#include "agent/ui/main_page.h"
#include "agent/ui/overlay_wnd.h"
#include "agent/ui/tablet_view.h"
#include "agent/ui/xmessagebox.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWebEngineView;

namespace tvlx::platform {
class SessionEndWatcher;
class SystemEventWatcher;
class WindowClassListener;
}

namespace tvlx::agent {

class CBimoroUpdater;
class CTVLX_InquiryDlg;
class CTVLX_UpdateDlg;
class PageMirror;
class UpdateThread;
class vahub_messagebox_confirm;
class VA_Display_Alert_Popup;
class VA_Display_Alert_Toast;
class VA_Display_Init_Dlg;

constexpr const char* kAgentWindowClass = "TAVOLINEX_AGENT_CLASS_NAME";
constexpr uint32_t kTrayMenuShow = 32774;
constexpr uint32_t kTrayMenuExit = 32775;
constexpr uint32_t IDM_ABOUTBOX = 16;

class CTVLX_UIDlg final : public QWidget,
                          public PageEvents,
                          public WindowTarget,
                          public TabletEffects,
                          public MainPageEffects {
 public:
  explicit CTVLX_UIDlg(bool visible);
  ~CTVLX_UIDlg() override;

  // Start-up; false when the window must not run (the version gate).
  bool OnInitDialog();
  // Shut-down, in order; the core is unloaded when it returns.
  int DestroyWindow();

  void post(WindowMessage message) override;
  void WindowProc(const WindowMessage& message);

  void CreateTrayIcon();
  void UpdateTrayIcon(const QIcon& icon);
  void DestroyTrayIcon();
  void ProcessTrayEvent(int reason);
  void OnTrayMenuExit();
  void ShowMainWindow();
  void HideMainWindow();
  // A new update check on its own thread (the previous one stopped first).
  void RunUpdateManager(bool manual);
  // How the update dialog checks and starts an installer. By default the
  // update's own signature check and a start of the verified file.
  void SetInstallerHandlers(std::function<bool(const std::string&)> verify,
                            std::function<bool(const std::string&)> start) {
    verify_installer_ = std::move(verify);
    start_installer_ = std::move(start);
  }
  CTVLX_UpdateDlg* OpenUpdateDialog() const { return update_dialog_.get(); }
  // The support window with the inquiry form, opened from the page.
  CTVLX_InquiryDlg* OpenInquiry();

  void onDocumentReady() override;
  void onClick(const std::vector<DomHandle>& path) override;
  void onExternal(const std::string& name, const QJsonArray& args) override;
  void onChange(const std::vector<DomHandle>& path) override;
  void onFocusOut(const std::vector<DomHandle>& path) override;

  // Where alert codes go to be reported; by default the error report
  // sender, each on a thread of its own.
  void SetErrorReporter(std::function<void(const std::string& code)> reporter) { report_error_ = std::move(reporter); }
  bool Visible() const { return visible_; }
  // The alert popup on screen, if any.
  VA_Display_Alert_Popup* OpenAlert() const { return alert_.get(); }
  const TabletView* Tablets() const { return tablets_.get(); }
  const MainPage* Page() const { return main_page_.get(); }

  // The tablets' notices and requests (ui_dlg_tablets.cpp).
  void notice(const std::string& text, bool connected) override;
  void request_display_list(const std::u16string& uuid) override;
  void send(MessageBlock block) override;
  std::optional<platform::DevMode> display_mode(const std::string& display_name, int mode_num) override;
  int32_t change_display_mode(const std::string& display_name, const platform::DevMode& mode) override;
  void ShowToast(const std::string& text);
  void apply_page_language() override;
  void set_version_label() override;
  // The display-number overlays the display dropdown toggles.
  void show_overlays(const TVLX_DISPLAY_LIST& list) override;
  void hide_overlays() override;
  bool overlays_shown() const override;
  // The page's profile values, logon task, version, language and tray tip (ui_dlg_page.cpp).
  int profile_int(const std::string& key, int fallback) override;
  void write_profile_int(const std::string& key, int value) override;
  void schedule_auto_start(bool on) override;
  std::string program_version() override;
  uint16_t ui_language() override;
  void set_tray_tooltip(const std::string& text) override;
  void language_changed() override;
  // The alert popup of an alert code, with no error report (the diagnosis's findings).
  void ShowAlertPopup(const std::string& code);
  const DiagnosisView* Diagnosis() const { return diagnosis_.get(); }
  // The Wi-Fi label's refresh: the name is found off the UI thread.
  void SetWifiStateLabelWithWMI();
  // The tablet and display messages of the core and the reset dialog.
  void OnTabletMessage(const WindowMessage& message);

  // The system menu and its commands (ui_dlg_sysmenu.cpp).
  QMenu* SystemMenu() const { return system_menu_; }
  void OnSysCommand(uint32_t command);
  CXDialogTemplate* OpenAbout() const { return about_.data(); }

  // The page's event map and external methods (ui_dlg_page.cpp).
  void OnPageClick(const std::string& id, const std::vector<DomHandle>& path);
  void OnButtonOnlineGuide();
  void OnButtonFaq();
  void OnButtonCheckUpdate();
  void OnButtonInit();

 private:
  // The system's display, device and session events (ui_dlg_system.cpp).
  void CreateSystemMenu();
  void RegisterSystemNotifications();
  void UnregisterSystemNotifications();
  void ProcessSystemMessage(const WindowMessage& message);
  void OnErrorAlert(const std::vector<uint8_t>& code_bytes);
  void ShowConfirmBox(const std::string& code);
  void TryAddTrayIcon(int attempt);
  void RebuildTrayMenu();
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  bool visible_;
  QWebEngineView* view_ = nullptr;
  PageMirror* mirror_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QMenu* system_menu_ = nullptr;
  QPointer<CXDialogTemplate> about_;
  QTimer* wifi_timer_ = nullptr;
  QIcon app_icon_, tray_idle_, tray_connected_;
  std::unique_ptr<platform::WindowClassListener> class_listener_;
  std::unique_ptr<platform::SessionEndWatcher> session_watcher_;
  std::unique_ptr<platform::SystemEventWatcher> system_events_;
  std::shared_ptr<vahub_messagebox_confirm> confirm_;
  std::shared_ptr<VA_Display_Alert_Popup> alert_;
  std::vector<std::string> shown_alert_keys_;
  bool update_dialog_closed_ = false;
  bool core_started_ = false;
  std::function<void(const std::string&)> report_error_;
  std::shared_ptr<CBimoroUpdater> updater_;
  std::unique_ptr<UpdateThread> update_thread_;
  std::shared_ptr<CTVLX_UpdateDlg> update_dialog_;
  std::function<bool(const std::string&)> verify_installer_;
  std::function<bool(const std::string&)> start_installer_;
  ThreadSet report_threads_;  // the error reports, a thread each
  std::unique_ptr<TabletView> tablets_;
  OverlayList overlays_;
  std::unique_ptr<MainPage> main_page_;
  std::unique_ptr<DiagnosisView> diagnosis_;
  std::atomic<size_t> connected_tablets_{0};  // for the diagnosis's worker
  BackgroundCall wifi_call_;
  BackgroundCall internet_check_;
  std::shared_ptr<VA_Display_Alert_Toast> toast_;
  std::shared_ptr<VA_Display_Init_Dlg> init_dialog_;
  std::shared_ptr<CTVLX_InquiryDlg> inquiry_;
};

}  // namespace tvlx::agent
