// The main window's input filter: which keys, wheels, drags and touches
// reach the page, with real Qt events sent to a widget behind the filter.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "agent/ui/page_input_filter.h"

namespace tvlx::test {
namespace {

using agent::PageInputFilter;

// A widget that counts what reaches it.
class Target : public QWidget {
 public:
  int received = 0;

 protected:
  // An event filter runs before event(), so this count grows only for what the filter let through.
  // Counted types are accepted and end here; the rest keep QWidget's handling.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::Wheel || e->type() == QEvent::MouseMove ||
        e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate || e->type() == QEvent::TouchEnd) {
      ++received;
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
};

struct Fixture {
  QWidget window;
  // Becomes a child of window in the constructor, so window deletes it and the fixture must not.
  Target* page = new Target;
  int moves = 0;
  PageInputFilter* filter;
  Fixture(QSize title = {200, 24}, QSize hide = {24, 24}) {
    window.resize(840, 602);
    page->setParent(&window);
    page->setGeometry(0, 0, 840, 602);
    page->setMouseTracking(true);  // moves without a button are delivered too
    page->setAttribute(Qt::WA_AcceptTouchEvents);
    filter = new PageInputFilter(title, hide, [this] { ++moves; }, &window);
    page->installEventFilter(filter);
  }
  // True when the event reached the page.
  bool reaches(QEvent& e) {
    // The count decides, not sendEvent's result: a filter that swallows an event makes sendEvent
    // return true as well.
    int before = page->received;
    QCoreApplication::sendEvent(page, &e);
    return page->received > before;
  }
};

TEST(PageInputFilter, ZoomKeysAndCtrlWheelNeverReachThePage) {
  Fixture f;
  struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool reaches;
  };
  // Besides the blocked combinations, the table holds near misses that must pass: plus without
  // Ctrl, minus with Shift only, and Ctrl with C or 0.
  const Key keys[] = {{Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, false},
                      {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, false},
                      {Qt::Key_Equal, Qt::ControlModifier, false},
                      {Qt::Key_Minus, Qt::ControlModifier, false},
                      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, false},
                      {Qt::Key_Plus, Qt::NoModifier, true},
                      {Qt::Key_Minus, Qt::ShiftModifier, true},
                      {Qt::Key_C, Qt::ControlModifier, true},
                      {Qt::Key_0, Qt::ControlModifier, true}};
  for (const Key& k : keys) {
    QKeyEvent e(QEvent::KeyPress, k.key, k.modifiers);
    EXPECT_EQ(f.reaches(e), k.reaches) << k.key << " " << k.modifiers.toInt();
  }
  for (bool ctrl : {true, false}) {
    // Both passes turn the wheel one notch (120) with no pixel delta, so Ctrl is the only
    // difference between the swallowed event and the delivered one.
    QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton,
                  ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
    EXPECT_EQ(f.reaches(e), !ctrl);
  }
}

TEST(PageInputFilter, ADragInTheTitleStripMovesTheWindow) {
  struct Drag {
    // Points sit right at the limits: (791, 47) is the last one inside both, (792, 10) is the
    // first too far right and (10, 48) the first too low.
    QPoint at;
    Qt::MouseButtons buttons;
    bool moves;
  };
  // The strip: y below 48 (twice 24), x below 840 - 48.
  const Drag drags[] = {{{10, 10}, Qt::LeftButton, true},     {{791, 47}, Qt::LeftButton, true},
                        {{792, 10}, Qt::LeftButton, false},   {{10, 48}, Qt::LeftButton, false},
                        {{10, 10}, Qt::NoButton, false},      {{10, 10}, Qt::RightButton, false}};
  for (const Drag& d : drags) {
    // A new fixture for each drag starts moves at 0, so the count can be compared with exactly 1
    // or 0.
    Fixture f;
    QPointF global = f.window.mapToGlobal(QPointF(d.at));
    // A move event names no button of its own; the buttons held down are in d.buttons, and these
    // tell a left drag from a hover or a right drag.
    QMouseEvent e(QEvent::MouseMove, QPointF(d.at), global, Qt::NoButton, d.buttons, Qt::NoModifier);
    EXPECT_EQ(f.reaches(e), !d.moves) << d.at.x() << "," << d.at.y();
    EXPECT_EQ(f.moves, d.moves ? 1 : 0);
  }
  // Without the strip's images the drag is swallowed and moves nothing.
  Fixture unknown(QSize(), QSize(24, 24));
  QMouseEvent e(QEvent::MouseMove, QPointF(10, 10), unknown.window.mapToGlobal(QPointF(10, 10)), Qt::NoButton,
                Qt::LeftButton, Qt::NoModifier);
  EXPECT_FALSE(unknown.reaches(e));
  EXPECT_EQ(unknown.moves, 0);
}

TEST(PageInputFilter, ASecondTouchPointIsSwallowedUntilThePointsAreLifted) {
  // Static so that the device outlives the events, which keep a pointer to it.
  static QPointingDevice screen("touch", 1, QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger,
                                QInputDevice::Capability::Position, 10, 0);
  Fixture f;
  auto touch = [&](QEvent::Type type, std::vector<std::pair<int, QEventPoint::State>> points) {
    QList<QEventPoint> list;
    // The id is added to y to keep the fingers apart: id 1 touches at (50, 51) and id 2 at (50,
    // 52).
    for (auto [id, state] : points) list.append(QEventPoint(id, state, QPointF(50, 50 + id), QPointF(50, 50 + id)));
    QTouchEvent e(type, &screen, Qt::NoModifier, list);
    return f.reaches(e);
  };
  EXPECT_TRUE(touch(QEvent::TouchBegin, {{1, QEventPoint::Pressed}}));
  EXPECT_TRUE(touch(QEvent::TouchUpdate, {{1, QEventPoint::Updated}}));
  // The whole event is withheld as soon as the second finger is pressed, although the first one
  // rests, and the next event, with both moving, is withheld too.
  EXPECT_FALSE(touch(QEvent::TouchUpdate, {{1, QEventPoint::Stationary}, {2, QEventPoint::Pressed}}));
  EXPECT_FALSE(touch(QEvent::TouchUpdate, {{1, QEventPoint::Updated}, {2, QEventPoint::Updated}}));
  // A point lifted empties the list; the next single finger works again.
  EXPECT_TRUE(touch(QEvent::TouchUpdate, {{1, QEventPoint::Stationary}, {2, QEventPoint::Released}}));
  EXPECT_TRUE(touch(QEvent::TouchEnd, {{1, QEventPoint::Released}}));
  // A new id, 3, begins a touch of its own, which shows that nothing remembered of points 1 and 2
  // holds it back.
  EXPECT_TRUE(touch(QEvent::TouchBegin, {{3, QEventPoint::Pressed}}));
}

}  // namespace
}  // namespace tvlx::test
