// The main window as a user clicks it: a real mouse press and release at
// the centre of a button's inner label, through the window's own view,
// must reach that button's handler, seen by what the handler does (the
// reset question opens, a diagnosis and then a repair run).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QJsonArray>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "agent/bridge/page_mirror.h"
#include "agent/ui/init_dlg.h"
#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "common/messages/agent_messages.h"
#include "common/plist/plist_read.h"
#include "page_harness.h"
#include "platform/files/file_io.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

using namespace tvlx::agent;

class MainWindowClicks : public testing::Test {
 protected:
  void SetUp() override {
    std::string bytes =
        platform::read_file(std::string(TVLX_STRING_TABLES) + "/lang_tl.xml", 1 << 20).value();
    Plist::dictionary_type root;
    Plist::readPlistDictionary(bytes.data(), static_cast<int64_t>(bytes.size()), root);
    LoadLanguageTexts(root);
    SelectLanguage(LANGUAGE_ENGLISH);
    const std::string host = folders_.root() + "/host", temp = folders_.root() + "/temp";
    std::filesystem::create_directories(host);
    std::filesystem::create_directories(temp);
    std::ofstream(host + "/system.ini") << "[system]\nversion=10.0.22631\n";
    setenv("TVLX_HOST_ROOT", host.c_str(), 1);
    setenv("TVLX_FOLDER_TEMP", temp.c_str(), 1);
    // The diagnosis finds no adb and starts none.
    setenv("TVLX_SYSTEM_ADB", (folders_.root() + "/no-adb").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TVLX_HOST_ROOT");
    unsetenv("TVLX_FOLDER_TEMP");
    unsetenv("TVLX_SYSTEM_ADB");
    ClearStringTables();
  }

  QVariant eval(const QString& script) { return run_script(*view_->page(), script); }

  // The journal confirmed and three animation frames drawn: the page under
  // the mouse is the page the mirror holds.
  void settle() {
    ASSERT_TRUE(wait_until([&] { return mirror_->settled(); }));
    eval("window.__frames = 0; (function f() { if (++window.__frames < 3) requestAnimationFrame(f); })();");
    ASSERT_TRUE(wait_until([&] { return eval("window.__frames").toInt() >= 3; }));
  }

  // Presses and releases the left button at the centre of the element, as
  // the window system delivers a user's click to the view.
  void click_centre_of(const char* id) {
    settle();
    const QJsonArray at = eval(QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                                              "return [r.left+r.width/2,r.top+r.height/2,r.width*r.height];})()")
                                   .arg(id))
                              .toJsonArray();
    ASSERT_EQ(at.size(), 3);
    ASSERT_GT(at[2].toDouble(), 0.0) << id << " is not shown";
    const QPoint point(static_cast<int>(at[0].toDouble()), static_cast<int>(at[1].toDouble()));
    // The label is what the browser finds at that point, not its button's padding.
    ASSERT_EQ(eval(QStringLiteral("document.elementFromPoint(%1,%2).id").arg(point.x()).arg(point.y())).toString(),
              QString::fromUtf8(id));
    QWidget* target = view_->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
  }

  static bool reset_question_open() {
    for (QWidget* w : QApplication::allWidgets()) {
      auto* dialog = dynamic_cast<VA_Display_Init_Dlg*>(w);
      if (dialog != nullptr && dialog->IsOpen()) return true;
    }
    return false;
  }

  void connect_tablet() {
    TVLX_AGENT_CONNECT_STATUS_NOTIFICATION n{};
    n.connect_status = 1;
    n.client_info.client_app_type = 1;
    const std::u16string uuid = u"0C7A1E52-3B9D-4F10-A6E8-2D4C5B6A7F80", name = u"iPad";
    std::copy(uuid.begin(), uuid.end(), n.client_info.client_uuid);
    std::copy(name.begin(), name.end(), n.client_info.client_name);
    n.client_info.client_name_length = static_cast<uint32_t>(name.size());
    auto copy = std::make_shared<std::vector<uint8_t>>(reinterpret_cast<uint8_t*>(&n),
                                                       reinterpret_cast<uint8_t*>(&n) + sizeof(n));
    window_->WindowProc({WM_TVLX_CONNECT_STATUS, 0, 0, copy});
  }

  std::string status_text() { return eval("document.getElementById('dig_status_string').innerText").toString().toStdString(); }

  TestFolders folders_{current_test_name()};
  std::unique_ptr<CTVLX_UIDlg> window_;
  QWebEngineView* view_ = nullptr;
  PageMirror* mirror_ = nullptr;
};

TEST_F(MainWindowClicks, AClickOnAButtonsInnerLabelReachesTheButton) {
  window_ = std::make_unique<CTVLX_UIDlg>(false);
  ASSERT_TRUE(window_->OnInitDialog());
  window_->ShowMainWindow();
  view_ = window_->findChild<QWebEngineView*>();
  mirror_ = window_->findChild<PageMirror*>();
  ASSERT_NE(view_, nullptr);
  ASSERT_NE(mirror_, nullptr);
  ASSERT_TRUE(wait_until([&] { return mirror_->ready(); }));
  connect_tablet();

  // Reset: the reset question opens.
  click_centre_of("ButtonInitLabel");
  ASSERT_TRUE(wait_until(reset_question_open)) << "a click on the Reset label opened nothing";
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* dialog = dynamic_cast<VA_Display_Init_Dlg*>(w)) dialog->EndDialog(IDCANCEL);
  }

  // Start diagnosis: a whole run, five rows; without the product's files
  // there is something to repair.
  ASSERT_TRUE(mirror_->call("changeView", {2}));
  click_centre_of("start_diagnosis_label");
  ASSERT_TRUE(wait_until([&] { return window_->Diagnosis()->running(); })) << "a click on its label started no run";
  ASSERT_TRUE(wait_until([&] { return !window_->Diagnosis()->running(); }, 60000));
  ASSERT_TRUE(window_->Diagnosis()->failure());

  // Repair: the repair run starts.
  click_centre_of("dig_recovery_label");
  ASSERT_TRUE(wait_until([&] {
    const std::string s = status_text();
    return s == LookupText("TL0257").value() || s == LookupText("TL0258").value();
  })) << "a click on the Repair label started no repair: " << status_text();
  ASSERT_TRUE(wait_until([&] { return !window_->Diagnosis()->running(); }, 60000));
  window_->DestroyWindow();
  window_.reset();
}

}  // namespace
}  // namespace tvlx::test
