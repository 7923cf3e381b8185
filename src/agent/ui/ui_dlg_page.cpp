// The main page's event map: clicks on elements by id, the changes of the
// slider and the switch, a click on a tablet of the strip, and the methods
// the page calls on window.external when a dropdown item is chosen.
#include <map>

#include <QSystemTrayIcon>

#include "agent/bridge/page_mirror.h"
#include "agent/services/task_schedule_util.h"
#include "agent/ui/app_profile.h"
#include "agent/ui/wifi_profile.h"
#include "agent/ui/alert_popup.h"
#include "agent/ui/init_dlg.h"
#include "agent/ui/inquiry_dlg.h"
#include "agent/ui/inquiry_form.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "common/version/version.h"
#include "platform/files/deployment_setting.h"
#include "platform/net/internet_check.h"
#include "platform/system/ui_language.h"

namespace tvlx::agent {

// The handler table is tried first, and a hit ends the click there. The checks after it don't
// exclude one another, so a click on "select_display" opens that list and still reaches the tablet
// strip at the end. An id put in the table therefore never gets to the strip.
void CTVLX_UIDlg::OnPageClick(const std::string& id, const std::vector<DomHandle>& path) {
  // Built once, on the first click. The ids must match the page's element ids exactly, case
  // included, since the lookup is a plain string comparison.
  static const std::map<std::string, void (CTVLX_UIDlg::*)()> handlers = {
      {"left_online_guide", &CTVLX_UIDlg::OnButtonOnlineGuide},
      {"dig_faq", &CTVLX_UIDlg::OnButtonFaq},
      {"check_update", &CTVLX_UIDlg::OnButtonCheckUpdate},
      {"ButtonInit", &CTVLX_UIDlg::OnButtonInit},
  };
  auto it = handlers.find(id);
  if (it != handlers.end()) {
    (this->*(it->second))();
    return;
  }
  if (id == "select_display" && tablets_) tablets_->OnClickSelectDisplay();
  // The call is part of the condition: the run is started here, and the log line is written only
  // when the start is refused. With no diagnosis_ nothing is called or logged.
  if (id == "start_diagnosis" && diagnosis_ && !diagnosis_->OnButtonStartDiagonosis()) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"diagnosis already running");
  }
  if (id == "btn_dig_recovery" && diagnosis_ && !diagnosis_->OnButtonRecovery()) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"nothing to recover or a run is going on");
  }
  // The strip gets the whole path rather than the id, for any click the table did not take, so
  // tablets_ has to tell for itself whether a tablet was hit.
  if (tablets_) tablets_->OnChangeOptionDevice(path);
}

void CTVLX_UIDlg::onChange(const std::vector<DomHandle>& path) {
  // Change events do not bubble: only the element itself is bound.
  std::string id = path.empty() ? std::string() : mirror_->attr(path.front(), "id").value_or("");
  // If tablets_ is not there, a slider change falls through to the trace line at the end rather
  // than being dropped silently. The switch without main_page_ does the same.
  if (id == "slidebar_frame" && tablets_) {
    tablets_->OnChangeSelectFrameRate();
    return;
  }
  if (id == "toggleSwitch" && main_page_) {
    main_page_->OnChangeToggleSwitch();
    return;
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_UI, L"page change: %s", tvlx::text::wide(id).c_str());
}

void CTVLX_UIDlg::onExternal(const std::string& name, const QJsonArray& args) {
  (void)args;  // the handlers read the label the page has just written
  // Without tablets_ a call ends here, before its name is looked at, so not even the trace line
  // for unknown names is written.
  if (!tablets_) return;
  if (name == "OnChangeSelectDisplay") {
    tablets_->OnChangeSelectDisplay();
  } else if (name == "OnChangeSelectResolution") {
    tablets_->OnChangeSelectResolution();
  } else if (name == "OnChangeSelectScaling") {
    tablets_->OnChangeSelectScaling();
  } else if (name == "OnChangeSelectSetLanguage" && main_page_) {
    main_page_->OnChangeSelectSetLanguage();
  } else {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_UI, L"external call %S", name.c_str());
  }
}

// The address is itself an entry of the text table. A missing entry hands an empty string to
// OpenHelpAddress, as in OnButtonFaq.
void CTVLX_UIDlg::OnButtonOnlineGuide() { OpenHelpAddress(LookupText("TL0272").value_or("")); }

void CTVLX_UIDlg::OnButtonFaq() { OpenHelpAddress(LookupText("TL0053").value_or("")); }

void CTVLX_UIDlg::onFocusOut(const std::vector<DomHandle>& path) {
  // Looks only at the element that lost the focus, the front of the path, and not at the elements
  // around it.
  if (!path.empty() && mirror_->attr(path.front(), "id").value_or("") == "select_display" && tablets_) {
    tablets_->OnFocusOutSelectDisplay();
  }
}

void CTVLX_UIDlg::OnButtonCheckUpdate() {
  // The connection check may take seconds: it runs off the UI thread, and a
  // second click while it runs is dropped.
  std::string probe = platform::deployment_setting("TVLX_INTERNET_PROBE_URL", "update", "internet_probe_url");
  // The probe address is read before the start and copied into the lambda, so the worker does not
  // read the setting itself.
  internet_check_.start([this, probe] {
    bool reachable = platform::internet_check_connection(probe);
    // The answer goes back through the window's event queue because both outcomes open UI, which
    // Qt allows on the GUI thread only.
    QMetaObject::invokeMethod(this, [this, reachable] {
      if (reachable) {
        RunUpdateManager(true);
      } else {
        ShowConfirmBox("TL0195");
      }
    }, Qt::QueuedConnection);
  });
}

void CTVLX_UIDlg::language_changed() {
  // The inquiry fields are refilled only in an open dialog whose page has loaded; before that
  // there are no elements to write to.
  if (inquiry_ && inquiry_->IsOpen() && inquiry_->Dom().ready()) inquiry_->Form().ShowInquiryFieldsForLanguage();
  if (diagnosis_) diagnosis_->ApplyStatusText();
}

void CTVLX_UIDlg::ShowAlertPopup(const std::string& code) {
  // One alert at a time: while one is open, a further code is dropped, not queued, so the first
  // error stays on screen.
  if (alert_ && alert_->IsOpen()) return;
  alert_ = std::make_shared<VA_Display_Alert_Popup>(this);
  alert_->SetErrorCode(code);
  // Letting go of the popup when it ends means the next alert starts from a new object with its
  // own code.
  alert_->Open(true, [this](int) { alert_.reset(); });
}

void CTVLX_UIDlg::SetWifiStateLabelWithWMI() {
  wifi_call_.start([this] {
    std::string name = GetWirelessProfileName();
    // main_page_ is tested when the queued call runs, not when the lookup starts, as the page may
    // have changed while the worker was busy. An empty name, meaning no wireless profile, is
    // passed on like any other.
    QMetaObject::invokeMethod(this, [this, name] {
      if (main_page_) main_page_->SetWifiStateLabel(name);
    }, Qt::QueuedConnection);
  });
}

int CTVLX_UIDlg::profile_int(const std::string& key, int fallback) { return GetProfileInt(key, fallback); }

void CTVLX_UIDlg::write_profile_int(const std::string& key, int value) { WriteProfileInt(key, value); }

void CTVLX_UIDlg::schedule_auto_start(bool on) {
  if (on) {
    TaskScheduleUtil::scheduleAutoStart();
  } else {
    TaskScheduleUtil::unscheduleAutoStart();
  }
}

std::string CTVLX_UIDlg::program_version() {
  CVersion v = CVersion::selfVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

uint16_t CTVLX_UIDlg::ui_language() { return platform::user_default_ui_language(); }

void CTVLX_UIDlg::set_tray_tooltip(const std::string& text) {
  if (tray_ != nullptr) tray_->setToolTip(QString::fromStdString(text));
}

void CTVLX_UIDlg::OnButtonInit() {
  // A dialog left from an earlier click is ended before its pointer is replaced, so two of them
  // are never up together.
  if (init_dialog_) init_dialog_->EndDialog(IDCANCEL);
  init_dialog_ = std::make_shared<VA_Display_Init_Dlg>(this, this);
  // The dialog codes are IDOK (1) and IDCANCEL (2), so a result below 2 is logged as ok and 2 or
  // more as cancel.
  init_dialog_->Open(true, [](int result) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, result < 2 ? L"return ok" : L"return cancel");
  });
}

}  // namespace tvlx::agent
