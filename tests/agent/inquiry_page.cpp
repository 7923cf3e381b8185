#include "inquiry_page.h"

#include <QApplication>
#include <QJsonDocument>
#include <QWebEngineView>

#include "agent/bridge/dom_host.h"
#include "agent/ui/messagebox_confirm.h"
#include "page_harness.h"

namespace tvlx::test {

InquiryPage::InquiryPage() : dlg_(std::make_unique<agent::CTVLX_InquiryDlg>(nullptr)) {
  dlg_->Open(false, [](int) {});
  wait_until([&] { return dlg_->Dom().ready() && dlg_->Dom().byId("button_sendvoc") != 0; });
  // The window's document-ready pass (texts, the language's fields) is in
  // the mirror at once but reaches the page a turn later: a test reads the
  // page only once the page has confirmed it.
  settle();
}

InquiryPage::~InquiryPage() { dlg_.reset(); }

// Reads the page as the window last wrote it: the window's writes reach the
// page through the journal, after the mirror the window reads already shows them.
QString InquiryPage::eval(const QString& script) {
  settle();
  bool done = false;
  QString out;
  dlg_->View()->page()->runJavaScript(script, [&](const QVariant& v) {
    out = v.toString();
    done = true;
  });
  wait_until([&] { return done; });
  return out;
}

bool InquiryPage::settle() {
  bool settled = false;
  dlg_->Dom().whenSettled([&] { settled = true; });
  return wait_until([&] { return settled; });
}

bool InquiryPage::type(const std::string& id, const std::string& text) {
  const QString args = QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(id),
                                                                  QString::fromStdString(text)}).toJson());
  eval("(function(a){var e=document.getElementById(a[0]); e.value=a[1];"
       " e.dispatchEvent(new Event('input',{bubbles:true})); return e.value;})(" + args + ")");
  const std::string want = eval("document.getElementById(" +
                                QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(id)}).toJson()) +
                                "[0]).value").toStdString();
  agent::DomHost& dom = dlg_->Dom();
  return wait_until([&] { return dom.value(dom.byId(id)) == want; });
}

bool InquiryPage::setChecked(const std::string& id, bool on) {
  eval(QString("(function(){var e=document.getElementById('%1'); if (e.checked != %2) e.click();})()")
           .arg(QString::fromStdString(id), on ? "true" : "false"));
  agent::DomHost& dom = dlg_->Dom();
  return wait_until([&] { return dom.checked(dom.byId(id)) == on; });
}

void InquiryPage::endConfirm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = dynamic_cast<agent::vahub_messagebox_confirm*>(w); box != nullptr && box->IsOpen()) {
      box->EndDialog(agent::IDOK);
    }
  }
}

void InquiryPage::click(const std::string& id) {
  eval(QString("document.getElementById('%1').click()").arg(QString::fromStdString(id)));
}

}  // namespace tvlx::test
