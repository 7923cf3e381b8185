// The inquiry sent end to end, driven by inquiry_e2e.py (which runs the mail
// server and reads what arrives): the fields typed into the page, a file
// attached, the send clicked; the real log collector and the real mailer
// do the rest. TVLX_E2E_ATTACHMENT names the file to attach.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "agent/ui/inquiry_folder.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/wait_dlg.h"
#include "inquiry_page.h"
#include "page_harness.h"

namespace tvlx::test {
namespace {

constexpr int kSendLimitMs = 180000;

// The messages of the wait dialogs shown so far: the mail can go out within
// one turn of the event loop, so the dialog may be gone before a look at it.
class WaitDialogsShown final : public QObject {
 public:
  WaitDialogsShown() { qApp->installEventFilter(this); }
  ~WaitDialogsShown() override { qApp->removeEventFilter(this); }
  std::vector<std::string> messages;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == "wait_dialog") {
      messages.push_back(static_cast<agent::CTVLX_WaitDlg*>(watched)->MessageStatic()->text().toStdString());
    }
    return false;
  }
};

TEST(InquiryEndToEnd, FailedCollectionSendsNothingThenTheMailGoesAndTheFormEmpties) {
  const char* attachment = std::getenv("TVLX_E2E_ATTACHMENT");
  ASSERT_NE(attachment, nullptr);
  InquiryPage page;
  agent::CTVLX_InquiryDlg& dlg = page.dlg();
  ASSERT_TRUE(page.type("voc_email_en", "user@example.org"));
  ASSERT_TRUE(page.type("voc_title_en", "Stift dr\u00fcckt \"nicht\""));
  ASSERT_TRUE(page.type("voc_body_en", "first line\n<b>second</b>"));
  page.click("voc_rd_android");
  dlg.Form().AddAttachments({attachment});
  ASSERT_TRUE(page.settle());
  const std::string folder = agent::AttachmentFolder();
  ASSERT_EQ(agent::GetAttachmentFileCount(folder), 1);

  // With the system information asked for and no program to give it, the
  // collector exits with 1: nothing is mailed, the form stays.
  ASSERT_TRUE(page.setChecked("cb_attach_sysinfo", true));
  page.click("button_sendvoc");
  ASSERT_TRUE(wait_until([&] { return !dlg.ConfirmCode().empty(); }, kSendLimitMs));
  EXPECT_EQ(dlg.ConfirmCode(), "TL0070");
  EXPECT_EQ(page.eval("document.getElementById('voc_title_en').value").toStdString(), "Stift dr\u00fcckt \"nicht\"");
  EXPECT_EQ(page.eval("document.getElementById('button_sendvoc').className").toStdString(), "button");
  page.endConfirm();

  ASSERT_TRUE(page.setChecked("cb_attach_sysinfo", false));
  WaitDialogsShown waits;
  page.click("button_sendvoc");
  ASSERT_TRUE(wait_until([&] { return !dlg.ConfirmCode().empty(); }, kSendLimitMs));
  // Collecting, then mailing once the logs were collected.
  const std::string mailing = LookupText("TL0206").value_or("TL0206");
  ASSERT_FALSE(waits.messages.empty());
  EXPECT_EQ(waits.messages.back(), mailing);
  EXPECT_EQ(dlg.ConfirmCode(), "TL0069");
  EXPECT_EQ(dlg.WaitCode(), "");
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(agent::GetAttachmentFileCount(folder), 0);
  EXPECT_EQ(page.eval("['voc_email_en','voc_title_en','voc_body_en'].map(function(i){"
                      "return document.getElementById(i).value}).join('') + document.querySelectorAll("
                      "'#added_imaged *').length").toStdString(),
            "0");
  EXPECT_EQ(page.eval("document.getElementById('button_sendvoc').className").toStdString(), "button");
}

}  // namespace
}  // namespace tvlx::test
