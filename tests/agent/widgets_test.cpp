// The agent's own windows on a private X server, checked from outside with
// xdotool and xwininfo and by the pixels the server holds: the display-number
// overlays and the wait dialog. Screenshots kept as artifacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <cstdio>
#include <string>
#include <thread>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "agent/app/ui_app.h"
#include "agent/ui/overlay_wnd.h"
#include "agent/ui/wait_dlg.h"
#include "agent/ui/xmessagebox.h"
#include "platform/process/process.h"
#include "tests/agent/page_harness.h"
#include "tests/support/machine_adb_guard.h"
#include "tests/support/thread_check.h"
#include "tests/support/xvfb_server.h"

namespace tvlx::agent {
namespace {

using test::artifact_folder;
using test::wait_until;

// `ok_codes`: the exit codes that are answers (xdotool search gives 1 for none found).
std::string run(const std::vector<std::string>& args, std::vector<int> ok_codes = {0}) {
  platform::ProcessOptions options;
  options.executable = args[0];
  options.args.assign(args.begin() + 1, args.end());
  options.timeout = std::chrono::seconds(20);
  platform::ProcessResult r = platform::run_process(options);
  EXPECT_NE(std::find(ok_codes.begin(), ok_codes.end(), r.exit_code), ok_codes.end()) << args[0] << " " << r.err;
  return r.out;
}

struct OuterView {
  int x = -1, y = -1, width = -1, height = -1;
  std::string shape;  // the bounding shape's extents as xwininfo tells them
};

// Each window titled "Overlay Popup" as the X server has it, by position.
std::map<int, OuterView> overlays_seen() {
  std::map<int, OuterView> seen;
  std::string ids = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Overlay Popup$"}, {0, 1});
  std::istringstream in(ids);
  for (std::string id; in >> id;) {
    std::string info = run({"/usr/bin/xwininfo", "-shape", "-id", id});
    OuterView v;
    std::smatch m;
    auto number = [&](const char* pattern) {
      return std::regex_search(info, m, std::regex(pattern)) ? std::stoi(m[1]) : -1;
    };
    v.x = number(R"(Absolute upper-left X:\s+(-?\d+))");
    v.y = number(R"(Absolute upper-left Y:\s+(-?\d+))");
    v.width = number(R"(Width:\s+(\d+))");
    v.height = number(R"(Height:\s+(\d+))");
    seen[v.x * 100000 + v.y] = v;
  }
  return seen;
}

TVLX_DISPLAY_INFO display(int32_t x, int32_t y, uint32_t w, uint32_t h, const char16_t* name) {
  TVLX_DISPLAY_INFO d{};
  d.px = x;
  d.py = y;
  d.width = d.aw = d.sw = w;
  d.height = d.ah = d.sh = h;
  d.display_name_length = static_cast<uint32_t>(std::char_traits<char16_t>::length(name));
  std::memcpy(d.display_name, name, d.display_name_length * 2);
  return d;
}

TEST(Overlays, EachNamedDisplayShowsItsNumberInItsBottomLeftCornerAndOnlyTheDigits) {
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  list->display_info_count = 3;
  list->display_info[0] = display(0, 0, 1920, 1080, u"\\\\.\\DISPLAY1");
  list->display_info[1] = display(0, 0, 1280, 720, u"");  // no name: no overlay, its number skipped
  list->display_info[2] = display(960, 100, 1280, 720, u"\\\\.\\DISPLAY3");
  // A count past the array is bounded by it.
  auto hostile = std::make_unique<TVLX_DISPLAY_LIST>();
  hostile->display_info_count = 255;
  EXPECT_TRUE(MakeOverlays(*hostile).empty());

  OverlayList overlays = MakeOverlays(*list);
  ASSERT_EQ(overlays.size(), 2u);
  EXPECT_EQ(overlays[0]->Number(), 1);
  EXPECT_EQ(overlays[1]->Number(), 3);
  for (auto& o : overlays) EXPECT_FALSE(o->isActiveWindow());

  std::map<int, OuterView> seen;
  ASSERT_TRUE(wait_until([&] {
    seen = overlays_seen();
    return seen.size() == 2;
  }));
  // 1080 / 4 = 270 at (0, 1080 - 270); 720 / 4 = 180 at (960, 100 + 720 - 180).
  const struct { int x, y, side; } want[] = {{0, 810, 270}, {960, 640, 180}};
  for (const auto& w : want) {
    ASSERT_TRUE(seen.count(w.x * 100000 + w.y)) << w.x << "," << w.y;
    const OuterView& v = seen[w.x * 100000 + w.y];
    EXPECT_EQ(v.width, w.side);
    EXPECT_EQ(v.height, w.side);
  }

  // What the server shows in the first square: white digits, and never the
  // key colour (everything else of the square is cut away).
  QApplication::processEvents();
  QImage shown;
  ASSERT_TRUE(wait_until([&] {
    shown = QGuiApplication::primaryScreen()->grabWindow(0, 0, 810, 270, 270).toImage();
    int white = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) white += (shown.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return white > 100;
  }));
  int key = 0, white = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      key += (shown.pixel(x, y) & 0xFFFFFF) == 0x010101;
      white += (shown.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    }
  }
  EXPECT_EQ(key, 0);
  EXPECT_LT(white, 270 * 270 / 4);  // digits, not a white square
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(artifact_folder() + "/overlays.png"));

  DestroyOverlays(overlays);
  EXPECT_TRUE(overlays.empty());
  ASSERT_TRUE(wait_until([] { return overlays_seen().empty(); }));
}

TEST(WaitDialog, TheMessageStaticIsOneLineWideAndAsHighAsItsLineFeeds) {
  const struct {
    const char* text;
    int lines;
  } cases[] = {{"Collecting the logs", 1}, {"one\ntwo", 1}, {"one\ntwo\nthree", 2}};
  for (const auto& c : cases) {
    CTVLX_WaitDlg dlg(nullptr);
    const QRect before = dlg.MessageStatic()->geometry();
    dlg.SetMessage(c.text);
    dlg.OnInitDialog();
    const QLabel* label = dlg.MessageStatic();
    QFontMetrics metrics(label->font());
    const QRect after = label->geometry();
    EXPECT_EQ(label->text().toStdString(), c.text);
    EXPECT_EQ(after.left(), before.left()) << c.text;
    EXPECT_EQ(after.height(), metrics.height() * c.lines) << c.text;
    EXPECT_EQ(after.width(), metrics.horizontalAdvance(QString::fromUtf8(c.text))) << c.text;
    // Re-centred on the former middle (to the pixel).
    EXPECT_LE(std::abs(after.center().y() - before.center().y()), 1) << c.text;
  }
}

TEST(WaitDialog, EscAndF1LeaveItOpenAndAnOkPostedFromAnotherThreadClosesIt) {
  CTVLX_WaitDlg dlg(nullptr);
  dlg.SetMessage("<b>Sending</b> the inquiry");
  dlg.Open();
  ASSERT_TRUE(wait_until([&] { return dlg.isVisible(); }));
  EXPECT_EQ(dlg.MessageStatic()->textFormat(), Qt::PlainText);  // language text is text
  for (int key : {Qt::Key_Escape, Qt::Key_F1}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
  }
  QApplication::processEvents();
  EXPECT_TRUE(dlg.isVisible());
  dlg.grab().save(QString::fromStdString(artifact_folder() + "/wait_dialog.png"));
  std::thread poster([&] { dlg.PostOk(); });
  poster.join();
  ASSERT_TRUE(wait_until([&] { return !dlg.isVisible(); }));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(XMessageBox, CustomButtonsTakeIds23OnAndNeitherEscNorCloseEndsTheBox) {
  int result = -1;
  XMSGBOXPARAMS params;
  params.custom_buttons = "&Retry\nCancel";
  CXDialogTemplate* box = XMessageBox(nullptr, "Windows 11 or later\tis needed", "", MB_ICONSTOP, params,
                                      [&](int r) { result = r; });
  ASSERT_TRUE(wait_until([&] { return box->isVisible(); }));
  EXPECT_EQ(box->windowTitle().toStdString(), "Error");  // no caption given
  auto buttons = box->Buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_TRUE(buttons[0]->isDefault());
  for (QPushButton* b : buttons) {
    EXPECT_GE(b->width(), 66);
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text().remove('&')) + 20);
  }
  EXPECT_LE(buttons[0]->geometry().right() + 6, buttons[1]->geometry().left() + 1);

  // Ctrl+C: the box as text, "&" taken out of the captions.
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(box, &copy);
  const std::string dashes = "---------------------------\r\n";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            dashes + "Error\r\n" + dashes + "Windows 11 or later\tis needed\r\n" + dashes + "Retry   Cancel   \r\n" +
                dashes);

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box, &esc);
  box->close();
  QApplication::processEvents();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(result, -1);
  box->grab().save(QString::fromStdString(artifact_folder() + "/xmessagebox.png"));
  buttons[1]->click();
  EXPECT_EQ(result, IDCUSTOM1 + 1);
}

TEST(XMessageBox, WithoutCustomButtonsOneOkAndEscCancelsALongMessageWrapsAtHalfTheScreen) {
  int result = -1;
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "word" + std::to_string(i) + " ";
  CXDialogTemplate* box = XMessageBox(nullptr, long_text, "Tavolinex", 0, {}, [&](int r) { result = r; });
  ASSERT_TRUE(wait_until([&] { return box->isVisible(); }));
  auto buttons = box->Buttons();
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text().toStdString(), "OK");
  EXPECT_LE(box->Message()->width(), 1920 / 2 - 10 - 32 - 16 + 1);
  EXPECT_GT(box->Message()->height(), box->Message()->fontMetrics().height());  // wrapped
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box, &esc);
  EXPECT_EQ(result, 2);
}

// A widget that counts the keys that reach it.
class KeySink final : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST(KeyFilter, EscapeCtrlNAndAnyKeyWhileF5IsDownNeverReachTheWindow) {
  CTVLX_UIApp filter;
  qApp->installEventFilter(&filter);
  KeySink sink;
  auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&sink, &e);
  };
  auto release = [&](int key) {
    QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&sink, &e);
  };
  press(Qt::Key_Escape);
  press(Qt::Key_N, Qt::ControlModifier);
  press(Qt::Key_N);                         // reaches it
  press(Qt::Key_C, Qt::ControlModifier);    // reaches it
  press(Qt::Key_F5);
  press(Qt::Key_A);                         // F5 held
  press(Qt::Key_Return);                    // F5 held
  release(Qt::Key_F5);
  press(Qt::Key_A);                         // reaches it
  qApp->removeEventFilter(&filter);
  EXPECT_EQ(sink.keys, (std::vector<int>{Qt::Key_N, Qt::Key_C, Qt::Key_A}));
}

}  // namespace
}  // namespace tvlx::agent

// Under ThreadSanitizer: Qt and the X libraries are built without it; Xlib
// and Qt's xcb connection hand their locks between threads in ways the
// sanitizer cannot follow (the whole program on an X server is left out
// under it for the same reason).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n"
         "called_from_lib:libxcb.so.1\n"
         "called_from_lib:libxkbcommon.so.0\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "mutex:libQt6XcbQpa.so.6\n"
         "mutex:libX11.so.6\n";
}

int main(int argc, char** argv) {
  tvlx::test::keep_off_the_machines_adb();
  tvlx::test::note_threads_at_start();
  testing::InitGoogleTest(&argc, argv);
  tvlx::test::XvfbServer xvfb;
  if (!xvfb.start("1920x1080")) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  // Plain widgets need no GL; the GL driver, unloaded at exit, would leave
  // blocks the leak check can no longer name.
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  if (xvfb.stop() != 0) code = 1;
  return tvlx::test::check_no_threads_left(code);
}
