/*
 * Shows one alert code with its title, explanation and help link as an HTML popup. SetErrorCode
 * resolves the texts into members, and onDocumentReady copies them into the page, so the code has
 * to be set before the document is ready. Clicks then either close the dialog or open the help
 * address.
 */
#include "agent/ui/alert_popup.h"

#include <QDesktopServices>
#include <QUrl>

#include "agent/ui/page_language.h"
#include "agent/ui/popup_geometry.h"
#include "agent/ui/string_tables.h"
#include "common/log/logger.h"
#include "common/text/text.h"

namespace tvlx::agent {

VA_Display_Alert_Popup::VA_Display_Alert_Popup(QWidget* owner) : CHtmlPopup(QStringLiteral("alert.html"), owner) {
  Shape(kAlertWidth, kAlertHeight, kAlertCorner);
}

void VA_Display_Alert_Popup::SetErrorCode(const std::string& code) {
  std::optional<std::string> text = GetErrorText(code);
  if (!text) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"Unknown ErrorCode : %s", tvlx::text::wide(code).c_str());
    text = "Unknown ErrorCode : " + code;
  }
  explanation_ = *text;
  code_ = code;
  help_url_ = GetErrorHelpUrl(code);
  // Two codes share the title TL0276 and A0020005 has TL0277; every other code, also an unknown
  // one, gets TL0072.
  const char* title_code = (code == "A0020003" || code == "A0020004") ? "TL0276"
                           : code == "A0020005"                       ? "TL0277"
                                                                      : "TL0072";
  // A missing title text shows the code itself, as the other lookups do.
  title_ = LookupText(title_code).value_or(title_code);
}

void VA_Display_Alert_Popup::onDocumentReady() {
  DomHost& dom = Dom();
  apply_page_language(dom, CodeFrom::FirstClassToken);
  dom.setText(dom.byId("Alert_title"), title_);
  dom.setText(dom.byId("Alert_code"), code_);
  dom.setText(dom.byId("Alert_body"), explanation_);
  dom.whenSettled([this] {
    int h = Dom().offsetHeight(Dom().byId("Alert_body"));
    // The height is known only once the layout has settled. A body of up to 19 pixels keeps the
    // constructor's size; a taller one resizes the popup through alert_height.
    if (h > 19) Shape(kAlertWidth, alert_height(h), kAlertCorner);
  });
}

void VA_Display_Alert_Popup::onClick(const std::vector<DomHandle>& path) {
  // The first element on the path with a known button id decides, so a click on a button's child
  // still counts.
  for (DomHandle h : path) {
    std::string id = Dom().attr(h, "id").value_or("");
    if (id == "ButtonOK") {
      EndDialog(IDOK);
      return;
    }
    if (id == "ButtonCancel") {
      OpenHelpAddress(help_url_);  // the popup stays open
      return;
    }
  }
}

bool OpenHelpAddress(const std::string& url) {
  QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http"))) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"refused help address: %s", tvlx::text::wide(url).c_str());
    return false;
  }
  return QDesktopServices::openUrl(address);
}

}  // namespace tvlx::agent
