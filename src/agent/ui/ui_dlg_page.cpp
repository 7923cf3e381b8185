// The main page's event map: clicks on elements by id, the changes of the
// slider and the switch, a click on a tablet of the strip, and the methods
// the page calls on window.external when a dropdown item is chosen.
#include <map>

#include "agent/bridge/page_mirror.h"
#include "agent/ui/alert_popup.h"
#include "agent/ui/init_dlg.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"
#include "common/text/text.h"

namespace tvlx::agent {

void CTVLX_UIDlg::OnPageClick(const std::string& id, const std::vector<DomHandle>& path) {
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
  if (tablets_) tablets_->OnChangeOptionDevice(path);
}

void CTVLX_UIDlg::onChange(const std::vector<DomHandle>& path) {
  // Change events do not bubble: only the element itself is bound.
  std::string id = path.empty() ? std::string() : mirror_->attr(path.front(), "id").value_or("");
  if (id == "slidebar_frame" && tablets_) {
    tablets_->OnChangeSelectFrameRate();
    return;
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_UI, L"page change: %s", tvlx::text::wide(id).c_str());
}

void CTVLX_UIDlg::onExternal(const std::string& name, const QJsonArray& args) {
  (void)args;  // the handlers read the label the page has just written
  if (!tablets_) return;
  if (name == "OnChangeSelectDisplay") {
    tablets_->OnChangeSelectDisplay();
  } else if (name == "OnChangeSelectResolution") {
    tablets_->OnChangeSelectResolution();
  } else if (name == "OnChangeSelectScaling") {
    tablets_->OnChangeSelectScaling();
  } else {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_UI, L"external call %S", name.c_str());
  }
}

void CTVLX_UIDlg::OnButtonOnlineGuide() { OpenHelpAddress(LookupText("TL0272").value_or("")); }

void CTVLX_UIDlg::OnButtonFaq() { OpenHelpAddress(LookupText("TL0053").value_or("")); }

void CTVLX_UIDlg::OnButtonCheckUpdate() { RunUpdateManager(true); }

void CTVLX_UIDlg::OnButtonInit() {
  if (init_dialog_) init_dialog_->EndDialog(IDCANCEL);
  init_dialog_ = std::make_shared<VA_Display_Init_Dlg>(this, this);
  init_dialog_->Open(true, [](int result) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, result < 2 ? L"return ok" : L"return cancel");
  });
}

}  // namespace tvlx::agent
