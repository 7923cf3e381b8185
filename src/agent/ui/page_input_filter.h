// The main window's input filter in front of its page: Ctrl with plus or
// minus and Ctrl with the wheel never zoom the page; a drag with the left
// button in the title strip moves the window; a second simultaneous touch
// point never reaches the page, so two-finger gestures do nothing.
#pragma once

#include <functional>
#include <set>

#include <QObject>
#include <QPoint>
#include <QSize>

namespace tvlx::agent {

// Ctrl with one of the zoom keys (numeric and main-keyboard plus and minus).
bool is_zoom_key(int key, Qt::KeyboardModifiers modifiers);

// The title strip: from the top down to twice the title image's height, from
// the left to the right edge less twice the hide image's width. Nothing is
// in it when either image is unknown (empty).
bool in_title_strip(QPoint position, int window_width, QSize title_image, QSize hide_image);

// The touch points on the page: a point that goes down is counted, and
// while two or more are, its events are swallowed; any point lifted empties
// the count.
class PointerList {
 public:
  // True when the event must be swallowed.
  bool down(int id) {
    ids_.insert(id);
    return ids_.size() >= 2;
  }
  void up() { ids_.clear(); }

 private:
  std::set<int> ids_;
};

class PageInputFilter : public QObject {
 public:
  // `move` starts a system move of the window.
  PageInputFilter(QSize title_image, QSize hide_image, std::function<void()> move, QObject* parent = nullptr)
      : QObject(parent), title_image_(title_image), hide_image_(hide_image), move_(std::move(move)) {}

  // Installed on the page's view: it follows the widgets the view adds.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize title_image_, hide_image_;
  std::function<void()> move_;
  PointerList pointers_;
};

}  // namespace tvlx::agent
