/*
 * Asks whether to install a downloaded update, and starts the installer when the user agrees. The
 * page's labels are filled in once it has loaded, and clicks are then sorted by element id. OK
 * runs the verifier and, only if it accepts the file, the starter, both supplied by the creator of
 * the dialog. Cancel tells the main window and closes.
 */
#include "agent/ui/update_dlg.h"

#include "agent/ui/popup_geometry.h"
#include "agent/ui/string_tables.h"
#include "common/log/logger.h"

namespace tvlx::agent {

// main_window is not owned: it may be null, and otherwise must outlive the dialog.
CTVLX_UpdateDlg::CTVLX_UpdateDlg(std::shared_ptr<CBimoroUpdater> updater, std::string installer_path,
                                 Verifier verify, Starter start, WindowTarget* main_window, QWidget* owner)
    : CHtmlPopup(QStringLiteral("update.html"), owner),
      updater_(std::move(updater)),
      installer_path_(std::move(installer_path)),
      verify_(std::move(verify)),
      start_(std::move(start)),
      main_window_(main_window) {
  Shape(kUpdateWidth, kUpdateHeight, kConfirmCorner);
}

void CTVLX_UpdateDlg::onDocumentReady() {
  DomHost& dom = Dom();
  const std::pair<const char*, const char*> labels[] = {
      {"contents", "TL0004"}, {"ButtonCancel", "TL0005"}, {"ButtonOK", "TL0006"}};
  for (const auto& [id, code] : labels) {
    // A code with no text leaves the label the page came with.
    if (std::optional<std::string> text = LookupText(code)) dom.setText(dom.byId(id), *text);
  }
}

bool CTVLX_UpdateDlg::OnButtonOK() {
  // The check comes right before the start and must stay first. A missing verifier counts as a
  // refusal, so without one nothing is started.
  if (!verify_ || !verify_(installer_path_)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"update installer not started: signature not valid (%S)",
             installer_path_.c_str());
    return false;
  }
  if (!start_ || !start_(installer_path_)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to launch update installer (%S). ec : %d",
             installer_path_.c_str(), 0);
    return false;
  }
  return true;
}

void CTVLX_UpdateDlg::onClick(const std::vector<DomHandle>& path) {
  // The path is walked from its front and the first known id wins, so a click on something inside
  // a button still counts as that button.
  for (DomHandle h : path) {
    std::string id = Dom().attr(h, "id").value_or("");
    if (id == "ButtonOK") {
      OnButtonOK();  // the dialog stays open either way
      return;
    }
    if (id == "ButtonCancel") {
      if (main_window_ != nullptr) main_window_->post({WM_TVLX_UPDATE_DIALOG_CLOSED, 0, 0, nullptr});
      EndDialog(IDCANCEL);
      return;
    }
  }
}

std::shared_ptr<CTVLX_UpdateDlg> MakeUpdateDialog(std::shared_ptr<CBimoroUpdater> updater, std::string installer_path,
                                                  CTVLX_UpdateDlg::Verifier verify, CTVLX_UpdateDlg::Starter start,
                                                  WindowTarget* main_window, QWidget* owner) {
  return std::make_shared<CTVLX_UpdateDlg>(std::move(updater), std::move(installer_path), std::move(verify),
                                           std::move(start), main_window, owner);
}

}  // namespace tvlx::agent
