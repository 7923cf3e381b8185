// The popups on real pages (offscreen): texts by code in each language,
// sizes from what the page measures, markup shown as text, the alert rules
// of the main window; screenshots kept as artifacts.
#include <QJsonDocument>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "agent/link/window_messages.h"
#include "agent/ui/alert_popup.h"
#include "agent/ui/app_profile.h"
#include "agent/ui/email_check.h"
#include "agent/ui/init_dlg.h"
#include "agent/ui/inquiry_dlg.h"
#include "agent/ui/wait_dlg.h"
#include "agent/ui/update_dlg.h"
#include "agent/services/installer_signature.h"
#include "agent/ui/messagebox_confirm.h"
#include "agent/ui/popup_geometry.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "agent/ui/xmessagebox.h"
#include "agent/ui/windows_version.h"
#include "agent/link/link_state.h"
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include "common/text/text.h"
#include "common/version/version.h"
#include <QAbstractButton>
#include <QMessageBox>
#include <fstream>
#include "tests/support/test_env.h"
#include "common/plist/plist_read.h"
#include "page_harness.h"
#include "platform/files/file_io.h"
#include "platform/process/process.h"

namespace tvlx::test {
namespace {

using namespace tvlx::agent;

// Expected texts are taken from these tables by code, so most rewordings of a text need no change
// in the tests.
Plist::dictionary_type shipped(const char* name) {
  std::string bytes =
      platform::read_file(std::string(TVLX_STRING_TABLES) + "/" + name, 1 << 20).value();
  Plist::dictionary_type root;
  Plist::readPlistDictionary(bytes.data(), static_cast<int64_t>(bytes.size()), root);
  return root;
}

// The string tables are global, hence loaded before each test and cleared after it; one test even
// overwrites an entry. The language is not chosen here: a test that compares texts selects its
// own.
class PopupTest : public testing::Test {
 protected:
  void SetUp() override {
    LoadLanguageTexts(shipped("lang_tl.xml"));
    LoadErrorList(shipped("lang_error_list.xml"));
  }
  void TearDown() override { ClearStringTables(); }
};

QVariant eval(QWebEngineView* view, const QString& script) { return run_script(*view->page(), script); }

// After the journal is confirmed, three animation frames, then the picture.
void screenshot(CHtmlPopup& popup, const std::string& name) {
  bool settled = false;
  popup.Dom().whenSettled([&] { settled = true; });
  // A failed ASSERT returns from this function only; the calling test is marked as failed but runs
  // on.
  ASSERT_TRUE(wait_until([&] { return settled; }));
  // The script returns before the frames are drawn, so its counter lives on window, where later
  // scripts can read it. f runs once directly and then in each frame it asked for, counting 1, 2,
  // 3, and then asks for no more.
  eval(popup.View(),
       "window.__frames = 0; (function f() { if (++window.__frames < 3) requestAnimationFrame(f); })();");
  ASSERT_TRUE(wait_until([&] { return eval(popup.View(), "window.__frames").toInt() >= 3; }));
  // The compositor may hand over the new frame a little later: the picture
  // itself confirms it, with dark text pixels in its upper third.
  auto has_text = [](const QImage& image) {
    // qGray gives 0 for black and 255 for white, so a blank light picture counts nothing; 51
    // pixels darker than 96 are enough to pass.
    int dark = 0;
    for (int y = 0; y < image.height() / 3; ++y) {
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 96;
    }
    return dark > 50;
  };
  QImage picture;
  ASSERT_TRUE(wait_until([&] {
    // Grabbed anew on each pass of the wait, so the picture saved below is the very one that
    // passed the check.
    picture = popup.grab().toImage();
    return !picture.isNull() && has_text(picture);
  })) << name;
  picture.save(QString::fromStdString(artifact_folder() + "/" + name + ".png"));
}

TEST_F(PopupTest, ConfirmBoxInEveryLanguageGrowsWithItsMessage) {
  // Indexed by the language constant, so the names must stand in the order of the values of
  // LANGUAGE_KOREAN, LANGUAGE_ENGLISH and LANGUAGE_CHINESE.
  const char* names[] = {"korean", "english", "chinese"};
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_ENGLISH, LANGUAGE_CHINESE}) {
    SelectLanguage(language);
    auto box = MakeConfirmBox(nullptr);
    box->SetMessageCode("TL0004");
    int result = 0;
    box->Open(true, [&](int r) { result = r; });
    DomHost& dom = box->Dom();
    // Being ready is not enough: the box gets its final size only once the message has been
    // measured. A message too short to change the height would let this wait run to its limit.
    ASSERT_TRUE(wait_until([&] { return dom.ready() && box->height() != kConfirmHeight; }));
    std::string expected = LookupText("TL0004").value();
    // Line breaks in the table may carry a CR, which the text held by the page does not.
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    EXPECT_EQ(dom.text(dom.byId("vahub_message")), expected);
    EXPECT_EQ(dom.text(dom.byId("vahub_confirm")), LookupText("TL0003").value());
    int h = dom.offsetHeight(dom.byId("vahub_message"));
    EXPECT_GT(h, 19);
    // Ties the box to the formula with the height the page really measured; the formula's own
    // numbers are pinned in the PopupGeometry test.
    EXPECT_EQ(box->height(), confirm_height(h));
    EXPECT_EQ(box->width(), kConfirmWidth);
    screenshot(*box, std::string("confirm_") + names[language]);
    // Clicking in the page tests the whole way back: page event, dialog, result callback. A result
    // of 0 means not answered yet, which works because IDOK is not 0.
    eval(box->View(), "document.getElementById('vahub_confirm').click()");
    ASSERT_TRUE(wait_until([&] { return result != 0; }));
    EXPECT_EQ(result, IDOK);
  }
}

TEST_F(PopupTest, AlertTitlesExplanationsAndMarkupAsText) {
  SelectLanguage(LANGUAGE_ENGLISH);
  struct Case {
    const char* code;
    const char* title_code;
  };
  // A00200031 begins with A0020003 but gets the title TL0072, so the whole code has to match and
  // not just its first eight characters.
  for (Case c : {Case{"A0020003", "TL0276"}, Case{"A0020004", "TL0276"}, Case{"A0020005", "TL0277"},
                 Case{"A00200031", "TL0072"}, Case{"A0030001", "TL0072"}}) {
    VA_Display_Alert_Popup popup(nullptr);
    popup.SetErrorCode(c.code);
    EXPECT_EQ(popup.Title(), LookupText(c.title_code).value()) << c.code;
  }
  VA_Display_Alert_Popup unknown(nullptr);
  // A code that has no entry is named in the explanation itself, so the user still has something
  // to report.
  unknown.SetErrorCode("Z9999999");
  EXPECT_EQ(unknown.Explanation(), "Unknown ErrorCode : Z9999999");

  // An explanation with markup in it shows as those characters.
  g_StringTables.errorText[LANGUAGE_ENGLISH]["A0030003"] = "<img src=x onerror=\"window.hacked=1\">\nsecond line";
  VA_Display_Alert_Popup popup(nullptr);
  popup.SetErrorCode("A0030003");
  popup.Open(true, [](int) {});
  DomHost& dom = popup.Dom();
  // The wait needs a body tall enough to change the popup's height, which the two-line explanation
  // provides.
  ASSERT_TRUE(wait_until([&] { return dom.ready() && popup.height() != kAlertHeight; }));
  EXPECT_EQ(dom.text(dom.byId("Alert_body")), "<img src=x onerror=\"window.hacked=1\">\nsecond line");
  EXPECT_EQ(dom.text(dom.byId("Alert_code")), "A0030003");
  // Equal text alone would not prove that no markup was parsed, so the page is also asked for an
  // img element inside the body.
  EXPECT_EQ(eval(popup.View(), "document.querySelectorAll('#Alert_body img').length").toInt(), 0);
  // Had the image been created, its failing source would have run onerror and set window.hacked.
  EXPECT_TRUE(eval(popup.View(), "window.hacked === undefined").toBool());
  int h = dom.offsetHeight(dom.byId("Alert_body"));
  EXPECT_EQ(popup.height(), alert_height(h));
  screenshot(popup, "alert_english");
}

TEST(EmailCheck, WholeAddressesOnly) {
  struct Case {
    std::u16string address;
    bool valid;
  };
  // Several cases differ from a valid address in one point: b.io passes but b.c has too short an
  // ending, and a space at either end or a second line fails because the match must cover the
  // whole text. The long case has 250 + 5 = 255 units.
  const Case cases[] = {
      {u"first.last+tag@example.co", true},
      {u"a@b.io", true},
      {u"a@b.c", false},
      {u" a@b.io", false},
      {u"a@b.io ", false},
      {u"a@b", false},
      {u"", false},
      {u"a@b.io\nx@y.zz", false},
      {u"\u0161@b.io", true},  // each unit is narrowed to its low byte: U+0161 reads as "a"
      {std::u16string(250, u'a') + u"@b.io", false},  // longer than an address can be
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address.size();
}

TEST_F(PopupTest, ResetQuestionAsksTheMainWindowOnOk) {
  SelectLanguage(LANGUAGE_KOREAN);
  // Stands in for the main window and keeps the message numbers in order, without acting on them.
  struct Recorder : WindowTarget {
    std::vector<uint32_t> posted;
    void post(WindowMessage m) override { posted.push_back(m.message); }
  } main_window;
  // Both answers share one recorder. A message posted on Cancel would show up as an extra entry in
  // the comparison after the loop, which expects a single one, from OK.
  for (const char* button : {"ButtonCancel", "ButtonOK"}) {
    VA_Display_Init_Dlg dialog(&main_window, nullptr);
    int result = 0;
    dialog.Open(true, [&](int r) { result = r; });
    ASSERT_TRUE(wait_until([&] { return dialog.Dom().ready(); }));
    bool settled = false;
    dialog.Dom().whenSettled([&] { settled = true; });
    // The texts reach the page through the journal, so the page is read and clicked only after the
    // journal is confirmed.
    ASSERT_TRUE(wait_until([&] { return settled; }));
    EXPECT_NE(eval(dialog.View(), "document.body.innerText").toString().indexOf(
                  QString::fromStdString(LookupText("TL0025").value())),
              -1);
    eval(dialog.View(), QStringLiteral("document.getElementById('%1').click()").arg(button));
    ASSERT_TRUE(wait_until([&] { return result != 0; }));
    EXPECT_EQ(result, std::string(button) == "ButtonOK" ? IDOK : IDCANCEL);
  }
  EXPECT_EQ(main_window.posted, std::vector<uint32_t>{WM_TVLX_REQUEST_INIT_CLIENT_CONFIG});
}

// The reset question is answered with words of a reset, and the inquiry
// closes with a word of closing, not the update dialog's "Later / Update";
// the inquiry's wait popup and its boxes show their texts. In every
// language, screenshots kept.
TEST_F(PopupTest, ResetQuestionAndInquiryBoxesSayWhatTheyDoInEveryLanguage) {
  const char* names[] = {"korean", "english", "chinese"};
  // Returns a string, so it can use only EXPECT: a fatal ASSERT needs a function that returns
  // void.
  auto texts_of = [](CHtmlPopup& popup, const char* script) {
    bool settled = false;
    popup.Dom().whenSettled([&] { settled = true; });
    EXPECT_TRUE(wait_until([&] { return settled; }));
    return eval(popup.View(), QString::fromUtf8(script)).toString().toStdString();
  };
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_ENGLISH, LANGUAGE_CHINESE}) {
    SCOPED_TRACE(names[language]);
    SelectLanguage(language);
    // Expected texts come straight from this language's table and not through LookupText, so a
    // dialog that used the wrong language could not agree with them by accident.
    const TextTable& table = g_StringTables.text[language];
    {
      VA_Display_Init_Dlg reset(nullptr, nullptr);
      reset.Open(true, [](int) {});
      ASSERT_TRUE(wait_until([&] { return reset.Dom().ready(); }));
      EXPECT_EQ(texts_of(reset, "['ButtonCancel','ButtonOK'].map(function(i){"
                                "return document.getElementById(i).innerText;}).join('|')"),
                table.at("TL0026") + "|" + table.at("TL0024"));
      // TL0005 and TL0006 are the update dialog's button texts. The comparison above would still
      // pass if the table gave the reset codes the same words, so the table itself is checked
      // here.
      EXPECT_NE(table.at("TL0026"), table.at("TL0005"));
      EXPECT_NE(table.at("TL0024"), table.at("TL0006"));
      screenshot(reset, std::string("reset_question_") + names[language]);
    }
    {
      CTVLX_InquiryDlg inquiry(nullptr);
      inquiry.Open(false, [](int) {});
      ASSERT_TRUE(wait_until([&] { return inquiry.Dom().ready(); }));
      EXPECT_EQ(texts_of(inquiry, "document.getElementById('ButtonCancel').innerText"), table.at("TL0066"));
    }
    {
      // An empty field's box, as the inquiry opens it.
      auto box = MakeConfirmBox(nullptr);
      box->SetMessageCode("TL0241");
      box->Open(true, [](int) {});
      ASSERT_TRUE(wait_until([&] { return box->Dom().ready(); }));
      const std::string shown = texts_of(*box, "document.body.innerText");
      EXPECT_NE(shown.find(table.at("TL0241")), std::string::npos) << shown;
      screenshot(*box, std::string("inquiry_error_") + names[language]);
      box->EndDialog(IDOK);
    }
    {
      // The wait popup while the logs are collected, its text as the inquiry looks it up.
      CTVLX_WaitDlg wait(nullptr);
      // Without an entry the code itself would be shown, and the comparison with the table below
      // would fail.
      wait.SetMessage(LookupText("TL0068").value_or("TL0068"));
      wait.Open();
      ASSERT_TRUE(wait_until([&] { return wait.isVisible(); }));
      // This text is read from a widget, not from a page, so visibility is all there is to wait
      // for.
      EXPECT_EQ(wait.MessageStatic()->text().toStdString(), table.at("TL0068"));
      wait.grab().save(QString::fromStdString(artifact_folder() + "/inquiry_wait_" + names[language] + ".png"));
      wait.PostOk();
      ASSERT_TRUE(wait_until([&] { return !wait.isVisible(); }));
    }
  }
}

TEST_F(PopupTest, VersionGateKeepsTheCoreUnloadedOnOlderSystems) {
  TestFolders folders(current_test_name());
  // The version check takes its facts from system.ini under this folder, which lets each case
  // below play a different system.
  setenv("TVLX_HOST_ROOT", folders.root().c_str(), 1);
  struct Case {
    const char* facts;
    int result;
  };
  // The limit lies between builds 21999 and 22000 of 10.0. Version 11.0.100 passes despite its
  // small build number, so the major number counts first, and a file without a version is refused
  // with 27 like an old system.
  for (Case c : {Case{"version=10.0.22000", 0}, Case{"version=10.0.21999", 27}, Case{"version=11.0.100", 0},
                 Case{"version=10.0.19045", 27}, Case{"", 27}}) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the check reads it. Each case replaces the file of the one before.
    std::ofstream(folders.root() + "/system.ini") << "[system]\n" << c.facts << "\n";
    EXPECT_EQ(CheckAllowedWindowsVersion(), c.result) << c.facts;
  }
  SelectLanguage(LANGUAGE_ENGLISH);
  {
    // The last case left system.ini without a version, so this window meets a system that the gate
    // refuses.
    CTVLX_UIDlg window(true);
    EXPECT_FALSE(window.OnInitDialog());
    EXPECT_EQ(link_core_module(), nullptr);
    CXDialogTemplate* box = nullptr;
    // The window offers no access to this box here, so it is found by object name among the
    // top-level widgets; the cast relies on that name belonging to CXDialogTemplate alone.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "xmessagebox" && w->isVisible()) box = static_cast<CXDialogTemplate*>(w);
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Message()->text().toStdString(), LookupText("TL0010_1").value());
    EXPECT_EQ(box->windowTitle().toStdString(), LookupText("TL0001").value());
    ASSERT_EQ(box->Buttons().size(), 1u);
    EXPECT_EQ(box->Buttons()[0]->text().toStdString(), LookupText("TL0003").value());
    // Esc does nothing; the one button closes it with 23.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
    EXPECT_TRUE(box->isVisible());
    int closed_with = -1;
    // Connected before the click, because finished is emitted during click() and the result is
    // checked right after it without a wait.
    QObject::connect(box, &QDialog::finished, [&](int r) { closed_with = r; });
    box->Buttons()[0]->click();
    EXPECT_EQ(closed_with, IDCUSTOM1);
  }
  unsetenv("TVLX_HOST_ROOT");
}

// A text as innerText reads it back: each line break one LF.
std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The version gate's box and an update found at start open before the page
// is complete: they speak the profile's language all the same.
TEST_F(PopupTest, BoxesBeforeThePageSpeakTheProfilesLanguage) {
  // English is left out: it is the language selected before each window opens, so it could not
  // show that the profile was followed.
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_CHINESE}) {
    SCOPED_TRACE(language);
    TestFolders folders(current_test_name());
    setenv("TVLX_HOST_ROOT", folders.root().c_str(), 1);
    // The saved language and the selected one differ on purpose: only a window that reads
    // selected_language can show the texts expected below.
    ASSERT_TRUE(WriteProfileInt("selected_language", language));
    const TextTable& table = g_StringTables.text[language];
    SelectLanguage(LANGUAGE_ENGLISH);  // as the system's language chose at start
    std::ofstream(folders.root() + "/system.ini") << "[system]\nversion=10.0.19045\n";
    {
      CTVLX_UIDlg window(true);
      EXPECT_FALSE(window.OnInitDialog());
      CXDialogTemplate* box = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "xmessagebox" && w->isVisible()) box = static_cast<CXDialogTemplate*>(w);
      }
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->Message()->text().toStdString(), table.at("TL0010_1"));
      ASSERT_EQ(box->Buttons().size(), 1u);
      EXPECT_EQ(box->Buttons()[0]->text().toStdString(), table.at("TL0003"));
      // Centred on the screen: the window it belongs to is not shown yet.
      const QPoint off = box->frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
      // Centres are whole pixels, so odd and even sizes can differ by rounding; two pixels of
      // slack allow for that.
      EXPECT_TRUE(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2) << off.x() << "," << off.y();
      box->Buttons()[0]->click();
    }
    // Selected again because the first window may have switched the language; the second one has
    // to make the switch by itself. The version is raised to one that passes the gate.
    SelectLanguage(LANGUAGE_ENGLISH);
    std::ofstream(folders.root() + "/system.ini") << "[system]\nversion=10.0.22631\n";
    {
      CTVLX_UIDlg window(false);
      ASSERT_TRUE(window.OnInitDialog());
      const std::string installer = folders.root() + "/setup.exe";
      // Hands in the update result directly, with the installer's path as plain bytes and no
      // terminator. No file of that name is written, since only the dialog's texts are looked at.
      window.WindowProc({WM_TVLX_UPDATE_RESULT, 1, 0,
                         std::make_shared<const std::vector<uint8_t>>(installer.begin(), installer.end())});
      CTVLX_UpdateDlg* update = window.OpenUpdateDialog();
      ASSERT_NE(update, nullptr);
      ASSERT_TRUE(wait_until([&] { return update->Dom().ready(); }));
      bool settled = false;
      update->Dom().whenSettled([&] { settled = true; });
      ASSERT_TRUE(wait_until([&] { return settled; }));
      // The ids are read in the order message, cancel, OK, to match TL0004, TL0005 and TL0006
      // joined in the same way.
      EXPECT_EQ(eval(update->View(), "['contents','ButtonCancel','ButtonOK'].map(function(i){"
                                     "return document.getElementById(i).innerText;}).join('|')")
                    .toString()
                    .toStdString(),
                without_cr(table.at("TL0004") + "|" + table.at("TL0005") + "|" + table.at("TL0006")));
      window.DestroyWindow();
    }
    unsetenv("TVLX_HOST_ROOT");
  }
}

TEST_F(PopupTest, TheSystemMenusAboutItemShowsTheProgramsVersion) {
  TestFolders folders(current_test_name());
  setenv("TVLX_HOST_ROOT", folders.root().c_str(), 1);
  std::ofstream(folders.root() + "/system.ini") << "[system]\nversion=10.0.22631\n";
  SelectLanguage(LANGUAGE_ENGLISH);
  {
    CTVLX_UIDlg window(false);
    ASSERT_TRUE(window.OnInitDialog());
    ASSERT_NE(window.SystemMenu(), nullptr);
    QList<QAction*> items = window.SystemMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0]->isSeparator());
    EXPECT_EQ(items[1]->text().toStdString(), "&About tvlx_agent...");
    EXPECT_EQ(items[1]->data().toUInt(), IDM_ABOUTBOX);
    // Triggering the action runs what a user's choice of the item would run.
    items[1]->trigger();
    ASSERT_NE(window.OpenAbout(), nullptr);
    const std::string text = window.OpenAbout()->Message()->text().toStdString();
    // The number is taken from CVersion, so the test holds across releases; the box may say more
    // around it.
    EXPECT_NE(text.find("Agent Version : " + tvlx::text::wide_to_utf8(CVersion::selfVersion().toString())),
              std::string::npos)
        << text;
    window.OpenAbout()->Buttons()[0]->click();
    // The pointer is cleared some time after the click, so the events have to run before it is
    // null.
    EXPECT_TRUE(wait_until([&] { return window.OpenAbout() == nullptr; }));
    window.DestroyWindow();
  }
  unsetenv("TVLX_HOST_ROOT");
}

TEST_F(PopupTest, UpdateDialogStartsOnlyAnInstallerThatVerifiesAgain) {
  TestFolders folders(current_test_name());
  // A key pair and a signed installer made by openssl, as the deployment signs.
  auto run = [&](std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.executable = "/usr/bin/openssl";
    o.args = std::move(args);
    // File names in the commands are relative to this folder, which keeps keys and signatures
    // among the test's own files.
    o.working_dir = folders.root();
    platform::ProcessResult r = platform::run_process(o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"});
  run({"pkey", "-in", "key.pem", "-pubout", "-out", "pub.pem"});
  // The second key signs the same bytes correctly, so in its case the key is the only thing wrong.
  run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "other.pem"});
  std::ofstream(folders.root() + "/setup.bin") << "installer bytes";
  run({"dgst", "-sha256", "-sign", "key.pem", "-out", "setup.sig", "setup.bin"});
  run({"dgst", "-sha256", "-sign", "other.pem", "-out", "other.sig", "setup.bin"});
  std::string pub = platform::read_file(folders.root() + "/pub.pem", 1 << 16).value();
  std::string path = folders.root() + "/setup.bin";

  struct Case {
    const char* what;
    const char* signature;
    bool tamper;
    bool started;
  };
  // The order matters: all cases use the same setup.bin, and the last one changes it for good. A
  // case added after it would fail even with a good signature.
  for (Case c : {Case{"signed by the pinned key", "setup.sig", false, true},
                 Case{"signed by another key", "other.sig", false, false},
                 Case{"changed after signing", "setup.sig", true, false}}) {
    std::string sig = platform::read_file(folders.root() + "/" + c.signature, 1 << 16).value();
    // One byte appended after signing changes the digest, so the signature that passed in the
    // first case no longer fits.
    if (c.tamper) std::ofstream(path, std::ios::app) << "!";
    std::vector<std::string> started;
    // The verifier runs against the file as it is when the button is pressed. The starter only
    // notes the path and reports success, so nothing is really run.
    CTVLX_UpdateDlg dialog(
        nullptr, path, [&](const std::string& p) { return VerifyInstallerSignature(p, sig, pub); },
        [&](const std::string& p) {
          started.push_back(p);
          return true;
        },
        nullptr, nullptr);
    dialog.Open(false, [](int) {});
    ASSERT_TRUE(wait_until([&] { return dialog.Dom().ready(); }));
    if (c.started) {
      // Through the page's button: the click reaches the dialog, which starts it.
      eval(dialog.View(), "document.getElementById('ButtonOK').click()");
      ASSERT_TRUE(wait_until([&] { return !started.empty(); })) << c.what;
    } else {
      // Called directly, because a refused click in the page would leave no event to wait for;
      // here the return value gives the answer at once.
      EXPECT_FALSE(dialog.OnButtonOK()) << c.what;
    }
    EXPECT_EQ(started.size(), c.started ? 1u : 0u) << c.what;
    EXPECT_TRUE(dialog.IsOpen()) << "the dialog stays open: " << c.what;
  }
  // Without a verifier nothing is ever started.
  CTVLX_UpdateDlg bare(nullptr, path, nullptr, [](const std::string&) { return true; }, nullptr, nullptr);
  EXPECT_FALSE(bare.OnButtonOK());
}

TEST(PopupGeometry, SizesAndPlacesFromTheFormulas) {
  struct Grow {
    int measured, confirm, alert;
  };
  // A confirm box stays at 162 up to a measured 19 and then grows pixel by pixel: 20 gives 163 and
  // 60 gives 162 + 41 = 203. An alert still has 226 at 20 and reaches 226 + 40 = 266 at 60.
  for (Grow g : {Grow{0, 162, 226}, Grow{19, 162, 226}, Grow{20, 163, 226}, Grow{60, 203, 266}}) {
    EXPECT_EQ(confirm_height(g.measured), g.confirm) << g.measured;
    EXPECT_EQ(alert_height(g.measured), g.alert) << g.measured;
  }
  // A 1920 x 1080 screen with a 40-pixel taskbar at the bottom.
  PopupRect at = toast_place(0, 0, 1920, 1040, 323, 76);
  // The place comes from the size passed in, 40 pixels off the work area's edges: x is 1557 and y
  // is 924. The returned size is not the one passed in: the width is 2 larger and the height 3
  // smaller.
  EXPECT_EQ(at.x, 1920 - 323 - 40);
  EXPECT_EQ(at.y, 1040 - 76 - 40);
  EXPECT_EQ(at.width, 325);
  EXPECT_EQ(at.height, 73);
}

TEST_F(PopupTest, OneAlertPopupPerCodeFamilyEveryAlertReported) {
  SelectLanguage(LANGUAGE_ENGLISH);
  // OnInitDialog is not called: the alert rules have to work on a window that was only
  // constructed.
  CTVLX_UIDlg window(false);
  std::vector<std::string> reported;
  window.SetErrorReporter([&](const std::string& code) { reported.push_back(code); });
  auto alert = [&](const std::u16string& code) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(36, 0);
    // Writes UTF-16 with the low byte first, so "A" becomes 41 00 in hex. The 36 bytes hold 18
    // units, and stopping at 17 keeps the last one zero as terminator.
    for (size_t i = 0; i < code.size() && i < 17; ++i) {
      (*bytes)[2 * i] = static_cast<uint8_t>(code[i] & 0xFF);
      (*bytes)[2 * i + 1] = static_cast<uint8_t>(code[i] >> 8);
    }
    window.WindowProc({WM_USER_ERROR_ALERT, 0, 0, bytes});
  };
  alert(u"A0030001");
  ASSERT_NE(window.OpenAlert(), nullptr);
  EXPECT_EQ(window.OpenAlert()->Code(), "A0030001");
  alert(u"A0030002");  // a popup is open: none more
  EXPECT_EQ(window.OpenAlert()->Code(), "A0030001");
  window.OpenAlert()->EndDialog(IDOK);
  // OpenAlert turns null only after events have run, and the next alert must not be refused merely
  // because a popup is still open.
  ASSERT_TRUE(wait_until([&] { return window.OpenAlert() == nullptr; }));
  alert(u"A0030009");  // the family A003 has been shown
  EXPECT_EQ(window.OpenAlert(), nullptr);
  // Another family, D002, has not been shown yet and gets its own popup although A003 is used up.
  alert(u"D0020001");
  ASSERT_NE(window.OpenAlert(), nullptr);
  EXPECT_EQ(window.OpenAlert()->Code(), "D0020001");
  // An alert without a payload is ignored: it adds no entry to the list compared below.
  window.WindowProc({WM_USER_ERROR_ALERT, 0, 0, nullptr});
  // Four reports for two popups: an alert is reported even when its popup is held back.
  EXPECT_EQ(reported, (std::vector<std::string>{"A0030001", "A0030002", "A0030009", "D0020001"}));
}

// The popups stand out from the page under them: an edge of their own, in
// the page's sans face, in every language (screenshots kept).
TEST_F(PopupTest, AlertAndUpdatePopupsHaveAnEdgeInEveryLanguage) {
  const char* names[] = {"korean", "english", "chinese"};
  // Joins the computed styles with commas, so one comparison covers them all: "1px,solid,1px,true"
  // means the top width, top style, bottom width and whether the font list names DejaVu Sans.
  const QString edge = QStringLiteral(
      "(function(){var s=getComputedStyle(document.querySelector('.box'));"
      "return [s.borderTopWidth,s.borderTopStyle,s.borderBottomWidth,/DejaVu Sans/.test(s.fontFamily)].join();})()");
  for (int language : {LANGUAGE_KOREAN, LANGUAGE_ENGLISH, LANGUAGE_CHINESE}) {
    SCOPED_TRACE(names[language]);
    SelectLanguage(language);
    VA_Display_Alert_Popup alert(nullptr);
    alert.SetErrorCode("A0020002");
    alert.Open(true, [](int) {});
    ASSERT_TRUE(wait_until([&] { return alert.Dom().ready(); }));
    EXPECT_EQ(eval(alert.View(), edge).toString().toStdString(), "1px,solid,1px,true");
    screenshot(alert, std::string("look_alert_") + names[language]);

    // The dialog is only looked at and never confirmed, so a path to no file and empty callbacks
    // are enough.
    CTVLX_UpdateDlg update(nullptr, "/nonexistent", nullptr, nullptr, nullptr, nullptr);
    update.Open(false, [](int) {});
    ASSERT_TRUE(wait_until([&] { return update.Dom().ready(); }));
    EXPECT_EQ(eval(update.View(), edge).toString().toStdString(), "1px,solid,1px,true");
    screenshot(update, std::string("look_update_") + names[language]);
  }
}

}  // namespace
}  // namespace tvlx::test
