/*
 * Puts the page's texts into the current language when it is ready, then ends with the result of
 * whichever button was clicked.
 */
#include "agent/ui/init_dlg.h"

#include "agent/ui/page_language.h"
#include "agent/ui/popup_geometry.h"

namespace tvlx::agent {

VA_Display_Init_Dlg::VA_Display_Init_Dlg(WindowTarget* main_window, QWidget* owner)
    : CHtmlPopup(QStringLiteral("init.html"), owner), main_window_(main_window) {
  Shape(kInitWidth, kInitHeight, kInitCorner);
}

void VA_Display_Init_Dlg::onDocumentReady() { apply_page_language(Dom(), CodeFrom::WholeClass); }

void VA_Display_Init_Dlg::onClick(const std::vector<DomHandle>& path) {
  for (DomHandle h : path) {
    std::string id = Dom().attr(h, "id").value_or("");
    if (id == "ButtonOK") {
      // Without a main window no request is posted, yet the popup still ends with IDOK.
      if (main_window_ != nullptr) main_window_->post({WM_TVLX_REQUEST_INIT_CLIENT_CONFIG, 0, 0, nullptr});
      EndDialog(IDOK);
      return;
    }
    if (id == "ButtonCancel") {
      EndDialog(IDCANCEL);
      return;
    }
  }
}

}  // namespace tvlx::agent
