/*
 * Decides for each input event whether the page gets it: returning true from the filter swallows
 * the event, false lets it continue. Keys and the wheel are judged from the event alone, left
 * drags by where the pointer stands in the window, and touches by a set of points kept from one
 * event to the next.
 */
#include "agent/ui/page_input_filter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

namespace tvlx::agent {

bool is_zoom_key(int key, Qt::KeyboardModifiers modifiers) {
  if (!(modifiers & Qt::ControlModifier)) return false;
  // VK_ADD and VK_SUBTRACT (the keypad), VK_OEM_PLUS ("=" with "+") and VK_OEM_MINUS.
  return key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Equal || key == Qt::Key_Underscore;
}

// With a title image 30 high and a hide image 20 wide in an 800-pixel window, y runs from 0 to 59
// and x from 0 to 759.
bool in_title_strip(QPoint position, int window_width, QSize title_image, QSize hide_image) {
  if (title_image.isEmpty() || hide_image.isEmpty()) return false;
  return position.y() >= 0 && position.y() < 2 * title_image.height() && position.x() >= 0 &&
         position.x() < window_width - 2 * hide_image.width();
}

bool PageInputFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
      auto* key = static_cast<QKeyEvent*>(event);
      return is_zoom_key(key->key(), key->modifiers());
    }
    case QEvent::Wheel: return static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!(mouse->buttons() & Qt::LeftButton)) return false;
      // Unknown images: swallowed, as the window cannot tell where its strip is.
      if (title_image_.isEmpty() || hide_image_.isEmpty()) return true;
      auto* widget = qobject_cast<QWidget*>(watched);
      QWidget* window = widget != nullptr ? widget->window() : nullptr;
      if (window == nullptr) return false;
      // The filter sits on nested widgets too, so the pointer goes through global coordinates to
      // become relative to the window.
      QPoint at = window->mapFromGlobal(mouse->globalPosition().toPoint());
      if (!in_title_strip(at, window->width(), title_image_, hide_image_)) return false;
      if (move_) move_();
      return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: {
      auto* touch = static_cast<QTouchEvent*>(event);
      bool swallow = false;
      bool lifted = false;
      for (const QEventPoint& p : touch->points()) {
        if (p.state() == QEventPoint::Pressed || p.state() == QEventPoint::Stationary ||
            p.state() == QEventPoint::Updated) {
          // down() stands first so that || cannot skip it: each point must enter the set even when
          // an earlier one already decided to swallow.
          swallow = pointers_.down(p.id()) || swallow;
        } else if (p.state() == QEventPoint::Released) {
          lifted = true;
        }
      }
      // Fingers still resting are counted afresh on their next event, as Stationary and Updated
      // points also go through down().
      if (lifted) {
        pointers_.up();
        return false;
      }
      return swallow;
    }
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: pointers_.up(); return false;
    case QEvent::ChildAdded: {
      // The page's input goes to widgets the view creates as it loads.
      QObject* child = static_cast<QChildEvent*>(event)->child();
      // With the filter on the child as well, widgets later added beneath it are announced here in
      // turn.
      if (child->isWidgetType()) child->installEventFilter(this);
      return false;
    }
    default: return false;
  }
}

}  // namespace tvlx::agent
