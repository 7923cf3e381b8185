/*
 * Runs the diagnosis and the repairs on a worker thread and shows their progress on the page. A
 * button handler starts a worker, which walks the table, stores each row's state and posts it to
 * the window; the window's messages come back through the two OnUpdate methods, which change the
 * page. Both runs share table_, running_ and worker_, so only one goes on at a time. The recovery
 * relies on the states the diagnosis left in table_, and on failure_, which the diagnosis messages
 * set.
 */
#include "agent/ui/diagnosis_view.h"

#include <cstring>

#include "agent/ui/string_tables.h"
#include "common/log/logger.h"

namespace tvlx::agent {
namespace {

// These are lparam values of messages whose wparam is 0; a wparam from 1 up names a row instead.
constexpr intptr_t kRunStarted = 2, kRunDone = 5;

// Missing program files cannot be repaired from here; the failure makes OnUpdateRecoveryResult ask
// its question for row 1.
int always_failure(const DiagnosisEnvironment&) { return TVLX_DIAGNOSIS_FAILURE; }

}  // namespace

// The order is part of the contract: OnUpdateRecoveryResult picks its boxes by row number, so
// moving a row means changing the numbers there too.
std::array<TVLX_DIAGNOSIS_ITEM, 5> diagnosis_items() {
  return {{{"Program installed correctly", "TL0054", DiagnosticFileExist, 0, always_failure, 0, 0},
           {"Device connection status", "TL0058", DiagnosticClientConnectionStatus, 0, nullptr, 0, 0},
           {"iPad wired connection", "TL0059", DiagnosticAMDS, 0, RecoveryAppleMobileDeviceServiceError, 0, 0},
           {"Android wired connection", "TL0061", DiagnosticAndroidConnection, 0, RecoveryAdbServer, 0, 0},
           {"Tavolina wireless connection", "TL0060", DiagnosticBonjour, 0, RecoveryBonjourServiceError, 0, 0}}};
}

namespace {

// A row's two states travel with its message.
struct RowStates {
  int32_t diagnose_state = 0, recover_state = 0;
};

// A missing or too short copy gives two zero states instead of a read past the buffer.
RowStates states_of(const WindowMessage& m) {
  RowStates s;
  if (m.copy && m.copy->size() >= sizeof(s)) std::memcpy(&s, m.copy->data(), sizeof(s));
  return s;
}

}  // namespace

DiagnosisView::DiagnosisView(DomHost& dom, WindowTarget* window, DiagnosisEnvironment env, DiagnosisUi ui,
                             std::chrono::milliseconds diagnose_pause, std::chrono::milliseconds recover_pause,
                             std::array<TVLX_DIAGNOSIS_ITEM, 5> table)
    : dom_(dom),
      window_(window),
      env_(std::move(env)),
      ui_(std::move(ui)),
      diagnose_pause_(diagnose_pause),
      recover_pause_(recover_pause),
      table_(table) {}

// The worker uses this object's members, and destroying a joinable std::thread ends the process,
// so the run has to be over first.
DiagnosisView::~DiagnosisView() {
  Stop();
  Join();
}

void DiagnosisView::Stop() {
  {
    // The flag changes under the lock that Pause waits with. Otherwise the notification could fall
    // between its check of the flag and its sleep, and the stop would go unnoticed until the pause
    // ran out.
    std::lock_guard<std::mutex> lock(pause_lock_);
    running_.store(false);
  }
  pause_cv_.notify_all();
}

void DiagnosisView::Join() {
  if (worker_.joinable()) worker_.join();
}

// The predicate ends the wait early on a stop and ignores spurious wake-ups.
bool DiagnosisView::Pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(pause_lock_);
  pause_cv_.wait_for(lock, pause, [&] { return !running_.load(); });
  return running_.load();
}

void DiagnosisView::Start(void (DiagnosisView::*worker)()) {
  // Assigning to a thread object that is still joinable would end the process. The join also makes
  // the previous run's table states visible to the new worker.
  Join();  // the previous run has cleared the flag and is ending
  running_.store(true);
  worker_ = std::thread(worker, this);
}

bool DiagnosisView::OnButtonStartDiagonosis() {
  if (running_.load()) return false;
  DomHandle table = dom_.byId("diag_result_table");
  // Old result rows are removed first, since each run appends its own. A missing table is only
  // logged, and the run still starts.
  if (table == 0 || !dom_.clear(table)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"do not found table dispatch hr = %x", 0x80004005u);
  }
  Start(&DiagnosisView::DiagnosticWorker);
  return true;
}

bool DiagnosisView::OnButtonRecovery() {
  if (!failure_ || running_.load()) return false;
  Start(&DiagnosisView::RecoveryWorker);
  return true;
}

// Copies the row's states into the message, so the UI thread does not read fields the worker may
// be changing. Table index 2 goes out as wparam 3, because 0 is kept for the start and the end of
// a run.
void DiagnosisView::PostRow(uint32_t message, size_t row) {
  RowStates s{table_[row].diagnose_state, table_[row].recover_state};
  auto bytes = std::make_shared<std::vector<uint8_t>>(sizeof(s));
  std::memcpy(bytes->data(), &s, sizeof(s));
  window_->post({message, row + 1, 0, std::move(bytes)});
}

void DiagnosisView::DiagnosticWorker() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"start diagnostics");
  window_->post({WM_TVLX_DIAGNOSIS_PROGRESS, 0, kRunStarted, nullptr});
  for (TVLX_DIAGNOSIS_ITEM& item : table_) item.diagnose_state = TVLX_DIAGNOSIS_READY;
  for (size_t i = 0; i < table_.size() && running_.load(); ++i) {
    TVLX_DIAGNOSIS_ITEM& item = table_[i];
    item.diagnose_state = item.diagnose(env_);
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"%S result %s", item.name, diagnosis_state_name(item.diagnose_state));
    PostRow(WM_TVLX_DIAGNOSIS_PROGRESS, i);
    // A stop cuts the pause short and leaves the remaining rows READY. The done message below is
    // still posted, so the page leaves its running state.
    if (!Pause(diagnose_pause_)) break;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"diagnostics done");
  window_->post({WM_TVLX_DIAGNOSIS_PROGRESS, 0, kRunDone, nullptr});
  running_.store(false);
}

void DiagnosisView::RecoveryWorker() {
  window_->post({WM_TVLX_RECOVERY_PROGRESS, 0, kRunStarted, nullptr});
  for (TVLX_DIAGNOSIS_ITEM& item : table_) item.recover_state = TVLX_DIAGNOSIS_READY;
  for (size_t i = 0; i < table_.size() && running_.load(); ++i) {
    // The pause comes before the state check, so rows that need no repair take their time too:
    // five rows at the default 500 ms last at least 2.5 seconds.
    if (!Pause(recover_pause_)) break;
    TVLX_DIAGNOSIS_ITEM& item = table_[i];
    // A row that passed its diagnosis posts no recovery message.
    if (item.diagnose_state == TVLX_DIAGNOSIS_SUCCESS) continue;
    item.recover_state = item.recover != nullptr ? item.recover(env_) : TVLX_DIAGNOSIS_SUCCESS;
    PostRow(WM_TVLX_RECOVERY_PROGRESS, i);
    // The first repair that does not succeed ends the run.
    if (item.recover_state != TVLX_DIAGNOSIS_SUCCESS) break;
  }
  window_->post({WM_TVLX_RECOVERY_PROGRESS, 0, kRunDone, nullptr});
  running_.store(false);
}

// Remembers the code, so that ApplyStatusText can write it again after a language change, and
// shows just the images whose flag is true.
void DiagnosisView::SetStatus(const char* code, bool diagnosing, bool restoring, bool complete) {
  status_code_ = code;
  ApplyStatusText();
  const std::pair<const char*, bool> images[] = {{"dig_status_image_diagonosis", diagnosing},
                                                 {"dig_status_image_restoring", restoring},
                                                 {"dig_status_image_complete", complete}};
  for (const auto& [id, shown] : images) {
    DomHandle image = dom_.byId(id);
    if (image != 0) dom_.setClass(image, "icon_hidden", !shown);
  }
}

void DiagnosisView::ApplyStatusText() {
  DomHandle label = dom_.byId("dig_status_string");
  // Before the first run there is no code, and the label keeps the page's own text; it is also
  // kept when the code has no text.
  if (label == 0 || status_code_.empty()) return;
  std::optional<std::string> text = LookupText(status_code_);
  if (text) dom_.setText(label, *text);
}

void DiagnosisView::InsertResultRow(size_t row, int diagnose_state) {
  DomHandle table = dom_.byId("diag_result_table");
  if (table == 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"do not found table dispatch hr = %x", 0x80004005u);
    return;
  }
  // Reading table_ here while a worker runs is possible because the workers change only the state
  // fields, not text_code.
  const char* code = table_[row].text_code;
  DomHandle tr = dom_.create("tr");
  DomHandle td = dom_.create("td");
  DomHandle image = dom_.create("img");
  DomHandle label = dom_.create("label");
  if (tr == 0 || td == 0 || image == 0 || label == 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"cannot insert table row dispatch hr = %x", 0x80004005u);
    return;
  }
  dom_.setAttr(tr, "width", "100%");
  dom_.setAttr(tr, "align", "left");
  dom_.setAttr(tr, "valign", "middle");
  dom_.setAttr(td, "style", "padding-bottom: 11px;");
  dom_.setAttr(image, "id", "setting_image");
  dom_.setAttr(image, "src",
               diagnose_state == TVLX_DIAGNOSIS_SUCCESS ? "../images/png_212.png" : "../images/png_213.png");
  dom_.setAttr(image, "width", "17px");
  dom_.setAttr(image, "height", "17px");
  dom_.setAttr(image, "valign", "middle");
  // A gap between the icon and its text; the label takes the page's face
  // (a family of its own with no fallback would fall to the engine's serif).
  dom_.setAttr(image, "style", "vertical-align: middle; margin-right: 8px;");
  dom_.setAttr(label, "class", code);
  dom_.setAttr(label, "style",
               "font-size:14px; font-weight:normal; color:#222127; line-height: 17px; vertical-align: middle;");
  // A code without a text is shown as it stands, so the row is never left without a label.
  dom_.setText(label, LookupText(code).value_or(code));
  // The row is put together detached and joins the table last, so the page does not show it half
  // built.
  dom_.append(td, image);
  dom_.append(td, label);
  dom_.append(tr, td);
  dom_.append(table, tr);
}

void DiagnosisView::OnUpdateDiagnosticResult(const WindowMessage& message) {
  DomHandle progress = dom_.byId("progressbar_diagnosis");
  // Run messages switch the buttons and the status; row messages add a result. For example, wparam
  // 3 adds the row of table index 2 and sets the progress value to "3".
  if (message.wparam == 0) {
    if (message.lparam == kRunStarted) {
      // Each diagnosis starts afresh: failure_ returns to false, and a single row that is not
      // SUCCESS sets it and so allows a recovery.
      failure_ = false;
      dom_.call("setRecoveryButton", QJsonArray{true});
      dom_.call("setDiagnosisButton", QJsonArray{true});
      if (progress != 0) dom_.setAttr(progress, "value", "0");
      SetStatus("TL0255", true, false, false);
    } else if (message.lparam == kRunDone) {
      dom_.call("setRecoveryButton", QJsonArray{false});
      dom_.call("setDiagnosisButton", QJsonArray{false});
      SetStatus("TL0256", false, false, true);
    }
    return;
  }
  // Guards the index below: with five rows, a wparam of 6 or more is dropped.
  if (message.wparam > table_.size()) return;
  RowStates s = states_of(message);
  if (s.diagnose_state != TVLX_DIAGNOSIS_SUCCESS) failure_ = true;
  InsertResultRow(message.wparam - 1, s.diagnose_state);
  if (progress != 0) dom_.setAttr(progress, "value", std::to_string(message.wparam));
}

void DiagnosisView::OnUpdateRecoveryResult(const WindowMessage& message) {
  if (message.wparam == 0) {
    bool started = message.lparam == kRunStarted;
    // Beyond this line the message is either the start or the end, so `started` alone can choose
    // the button arguments and the status.
    if (!started && message.lparam != kRunDone) return;
    dom_.call("setRecoveryButton", QJsonArray{started});
    dom_.call("setDiagnosisButton", QJsonArray{started});
    if (started) {
      SetStatus("TL0257", false, true, false);
    } else {
      SetStatus("TL0258", false, false, true);
    }
    return;
  }
  if (message.wparam > table_.size()) return;
  RowStates s = states_of(message);
  size_t row = message.wparam;
  // Only recovery states that did not succeed raise a box. Rows 1, 3 and 5 ask through confirm;
  // row 4 looks at its diagnosis state to choose the alert, so UNAUTHORIZED leads to A0020004 and
  // TOOL_FAILED to A0020003.
  if (s.recover_state == TVLX_DIAGNOSIS_FAILURE) {
    if (row == 1 && ui_.confirm) ui_.confirm("TL0260");
    if ((row == 3 || row == 5) && ui_.confirm) ui_.confirm("TL0261");
    if (row == 4 && ui_.alert) {
      if (s.diagnose_state == TVLX_DIAGNOSIS_UNAUTHORIZED) ui_.alert("A0020004");
      if (s.diagnose_state == TVLX_DIAGNOSIS_TOOL_FAILED) ui_.alert("A0020003");
    }
  } else if (s.recover_state == TVLX_DIAGNOSIS_TOOL_FAILED && ui_.alert) {
    ui_.alert("A0020005");
  }
}

}  // namespace tvlx::agent
