/*
 * Hosts the inquiry form and connects it to the screen: the form gets callbacks for the confirm
 * box and the wait popup, and this window as the target for its workers' results. Clicks are
 * routed by element id, and chosen files reach the form through the file dialog's signal.
 */
#include "agent/ui/inquiry_dlg.h"

#include <QFileDialog>

#include "agent/bridge/page_mirror.h"
#include "agent/ui/messagebox_confirm.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/wait_dlg.h"

namespace tvlx::agent {
namespace {
constexpr int kInquiryWidth = 560, kInquiryHeight = 600, kInquiryCorner = 24;
}

CTVLX_InquiryDlg::CTVLX_InquiryDlg(QWidget* owner) : CHtmlPopup(QStringLiteral("inquiry.html"), owner) {
  Shape(kInquiryWidth, kInquiryHeight, kInquiryCorner);
  InquiryUi ui;
  ui.confirm = [this](const std::string& code) { ShowConfirmBoxIn(confirm_, this, code); };
  ui.show_wait = [this](const std::string& code) {
    // One wait dialog at a time: a new message replaces the one on screen.
    if (wait_ != nullptr) wait_->PostOk();
    wait_ = new CTVLX_WaitDlg(this);
    wait_->setAttribute(Qt::WA_DeleteOnClose);
    wait_code_ = code;
    // A code with no text in the tables is shown as the code itself.
    wait_->SetMessage(LookupText(code.c_str()).value_or(code));
    wait_->Open();
  };
  ui.close_wait = [this] {
    wait_code_.clear();
    if (wait_ != nullptr) wait_->PostOk();
    // Cleared at once, whether or not the popup has gone yet, so a later show or close does not
    // post to it a second time.
    wait_ = nullptr;
  };
  form_ = std::make_unique<InquiryForm>(Dom(), this, std::move(ui));
}

// The form goes while this object is still whole, because its workers call post() through a plain
// pointer to it.
CTVLX_InquiryDlg::~CTVLX_InquiryDlg() {
  form_.reset();  // joins its workers; what they posted is dropped with this window
  confirm_.reset();
}

std::string CTVLX_InquiryDlg::ConfirmCode() const { return confirm_ && confirm_->IsOpen() ? confirm_->MessageCode() : std::string(); }

void CTVLX_InquiryDlg::post(WindowMessage message) {
  // Called on worker threads. The queued call runs in the event loop of the thread this window
  // lives in, and owns its copy of the message since the worker has moved on by then.
  QMetaObject::invokeMethod(this, [this, message = std::move(message)] { WindowProc(message); }, Qt::QueuedConnection);
}

void CTVLX_InquiryDlg::WindowProc(const WindowMessage& message) {
  if (message.message == WM_TVLX_LOG_COLLECTED) form_->OnLogCollected(message.lparam);
  if (message.message == WM_TVLX_INQUIRY_SENT) form_->OnInquirySent(message.lparam);
}

void CTVLX_InquiryDlg::onDocumentReady() {
  DomHost& dom = Dom();
  for (size_t i = 0, n = dom.allCount(); i < n; ++i) {
    const DomHandle e = dom.allItem(i);
    const std::string cls = dom.attr(e, "class").value_or("");
    // The first class token is the text code: "TL0068 wide" gives "TL0068".
    const std::string code = cls.substr(0, cls.find(' '));
    if (code.rfind("TL", 0) != 0) continue;
    if (std::optional<std::string> text = LookupText(code.c_str())) dom.setText(e, *text);
  }
  form_->ShowInquiryFieldsForLanguage();
}

void CTVLX_InquiryDlg::onClick(const std::vector<DomHandle>& path) {
  DomHost& dom = Dom();
  for (DomHandle h : path) {
    const std::string id = dom.attr(h, "id").value_or("");
    if (id == "button_sendvoc") {
      form_->OnButtonSendVOC();
      return;
    }
    if (id == "ButtonSelectImage") {
      OnButtonSelectImage();
      return;
    }
    if (id == "file_button_close") {
      // Passes the handle that carries the id, not the child that may have been clicked, because
      // the form looks for the file name inside the item.
      form_->OnButtonFileClose(h);
      return;
    }
    if (id == "ButtonCancel") {
      EndDialog(IDCANCEL);
      return;
    }
  }
}

void CTVLX_InquiryDlg::OnButtonSelectImage() {
  // open() with a continuation: nothing here waits in a loop of its own.
  auto* dialog = new QFileDialog(this);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    form_->AddAttachments(paths);
  });
  dialog->open();
}

}  // namespace tvlx::agent
