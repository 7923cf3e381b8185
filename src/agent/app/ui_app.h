// The agent's application object: logger, single instance, language
// tables, then the main window for the life of the process.
#pragma once

#include <memory>

#include <QObject>

namespace tvlx::platform {
class NamedMutex;
}

namespace tvlx::agent {

constexpr const char* kAgentMutexName = "{E2FB4DC9-61D4-4818-9AB6-3EBF90FD06CD}";

class CTVLX_UIApp final : public QObject {
 public:
  CTVLX_UIApp();
  ~CTVLX_UIApp() override;
  // The whole run: returns the process's exit code (0 also for a second
  // instance, which only asks the first to show itself).
  int InitInstance(int argc, char** argv);
  int ExitInstance();
  bool InitMultipleApplicationBarrier();
  bool LoadStringTable();

 protected:
  // The key filter: Escape, anything while F5 is down, and Ctrl+N never
  // reach the page.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<platform::NamedMutex> mutex_;
  bool f5_down_ = false;
};

}  // namespace tvlx::agent
