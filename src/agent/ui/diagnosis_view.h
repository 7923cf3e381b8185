// The diagnosis tab: its two runs (diagnosis, then recovery of what failed)
// on worker threads, one row after the other, and the page updates made
// from their progress messages on the UI thread. The workers own their
// table of results and post each row's states as a copy; they never touch
// the page.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "agent/bridge/dom_host.h"
#include "agent/link/window_messages.h"
#include "agent/services/diagnosis_checks.h"

namespace tvlx::agent {

struct TVLX_DIAGNOSIS_ITEM {
  const char* name;
  const char* text_code;
  int (*diagnose)(const DiagnosisEnvironment&);
  int diagnose_state;
  int (*recover)(const DiagnosisEnvironment&);  // null: nothing to repair (always SUCCESS)
  int recover_state;
  int argument;
};

// The five rows, in order: files, tablets, iPad, Android, Wi-Fi.
std::array<TVLX_DIAGNOSIS_ITEM, 5> diagnosis_items();

// What the page shows besides itself: a confirm box and an alert popup.
struct DiagnosisUi {
  std::function<void(const std::string& code)> confirm;
  std::function<void(const std::string& code)> alert;
};

class DiagnosisView {
 public:
  DiagnosisView(DomHost& dom, WindowTarget* window, DiagnosisEnvironment env, DiagnosisUi ui,
                std::chrono::milliseconds diagnose_pause = std::chrono::milliseconds(1000),
                std::chrono::milliseconds recover_pause = std::chrono::milliseconds(500),
                std::array<TVLX_DIAGNOSIS_ITEM, 5> table = diagnosis_items());
  ~DiagnosisView();  // stops and joins a run

  // The buttons: false (E_FAIL) when a run is going on, or, for the
  // recovery, before a diagnosis found something to repair.
  bool OnButtonStartDiagonosis();
  bool OnButtonRecovery();
  // WM_TVLX_DIAGNOSIS_PROGRESS and WM_TVLX_RECOVERY_PROGRESS.
  void OnUpdateDiagnosticResult(const WindowMessage& message);
  void OnUpdateRecoveryResult(const WindowMessage& message);
  // The last status text again, in the current language.
  void ApplyStatusText();

  void Stop();
  void Join();
  bool running() const { return running_.load(); }
  bool failure() const { return failure_; }

 private:
  void DiagnosticWorker();
  void RecoveryWorker();
  void Start(void (DiagnosisView::*worker)());
  // Waits the pause; false when the run was stopped meanwhile.
  bool Pause(std::chrono::milliseconds pause);
  void PostRow(uint32_t message, size_t row);
  void SetStatus(const char* code, bool diagnosing, bool restoring, bool complete);
  void InsertResultRow(size_t row, int diagnose_state);

  DomHost& dom_;
  WindowTarget* window_;
  DiagnosisEnvironment env_;
  DiagnosisUi ui_;
  std::chrono::milliseconds diagnose_pause_, recover_pause_;
  std::array<TVLX_DIAGNOSIS_ITEM, 5> table_;  // the workers' own
  std::atomic<bool> running_{false};
  std::mutex pause_lock_;
  std::condition_variable pause_cv_;
  std::thread worker_;
  bool failure_ = false;  // UI thread
  std::string status_code_;
};

}  // namespace tvlx::agent
