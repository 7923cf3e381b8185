// What a page tells its window: the document is ready, an element was
// clicked, changed or lost the focus (the path runs from the target up to
// <html>), or the page called a method of window.external. Delivered on the
// UI thread, each in a turn of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QJsonArray>

#include "agent/bridge/dom_host.h"

namespace tvlx::agent {

class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void onDocumentReady() {}
  virtual void onClick(const std::vector<DomHandle>& path) { (void)path; }
  virtual void onChange(const std::vector<DomHandle>& path) { (void)path; }
  // An element lost the focus (focusout, which bubbles).
  virtual void onFocusOut(const std::vector<DomHandle>& path) { (void)path; }
  virtual void onExternal(const std::string& name, const QJsonArray& args) {
    (void)name;
    (void)args;
  }
};

// The id attribute of the nearest element of `path` that has one (empty when
// none): how handlers bound to an element id find their element.
std::string event_element_id(const DomHost& dom, const std::vector<DomHandle>& path);

// The id of the nearest element of `path` whose id is one of `bound` (empty
// when none): a click anywhere inside a bound element, on a label of its own
// with an id included, reaches that element's handler.
std::string bound_element_id(const DomHost& dom, const std::vector<DomHandle>& path,
                             std::span<const std::string_view> bound);

}  // namespace tvlx::agent
