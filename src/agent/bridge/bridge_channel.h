// The one object the page's bridge script talks to (as "tvlxHost"): one
// method, whose messages are handed on in a turn of their own.
#pragma once

#include <QObject>
#include <QString>

namespace tvlx::agent {

class BridgeChannel final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void post(const QString& json) { emit received(json); }

 signals:
  void received(const QString& json);
};

}  // namespace tvlx::agent
