// The JSON that a Python script of these tests prints: blocks built from
// the message layouts with struct, independently of the C++ records.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "platform/process/process.h"

namespace tvlx::test {

inline QJsonObject run_python_json(const char* python, const char* script) {
  platform::ProcessOptions options;
  options.executable = python;
  options.args = {script};
  platform::ProcessResult r = platform::run_process(options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

}  // namespace tvlx::test
