// The diagnosis tab on the real main page: runs with rows whose checks and
// repairs give the states of each case, their progress messages handed to
// the view on the UI thread as the window does, and what the page, the
// confirm boxes and the alerts show.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "agent/ui/diagnosis_view.h"
#include "agent/ui/string_tables.h"
#include "page_harness.h"

namespace tvlx::test {
namespace {

using namespace agent;

// The states each row gives in the current case.
std::array<std::atomic<int>, 5> g_diagnose, g_recover;
std::atomic<int> g_recover_calls{0};

// The row is a template argument so that each instance is a plain function that fits the item's
// field without captured state. The state is read when the check runs, so a test can change it
// between runs without building a new view; it is atomic because the run calls this from its
// worker.
template <int Row>
int diagnose(const DiagnosisEnvironment&) {
  return g_diagnose[Row].load();
}
template <int Row>
int recover(const DiagnosisEnvironment&) {
  ++g_recover_calls;
  return g_recover[Row].load();
}

// Starts from the real items and replaces only the functions, so codes and order stay those of the
// product. The second row's repair is not replaced, so the second value of a case's recover array
// is never read.
std::array<TVLX_DIAGNOSIS_ITEM, 5> rows() {
  std::array<TVLX_DIAGNOSIS_ITEM, 5> t = diagnosis_items();
  t[0].diagnose = diagnose<0>, t[0].recover = recover<0>;
  t[1].diagnose = diagnose<1>;  // row 2 keeps "nothing to repair"
  t[2].diagnose = diagnose<2>, t[2].recover = recover<2>;
  t[3].diagnose = diagnose<3>, t[3].recover = recover<3>;
  t[4].diagnose = diagnose<4>, t[4].recover = recover<4>;
  return t;
}

// Takes the place of the window's message queue: the run's worker posts into it and the test
// thread takes messages out, with one mutex guarding both the list and the held flag.
class Queue : public WindowTarget {
 public:
  // While held, a worker's post waits: its run is still going, whatever the
  // speed of the stand-in steps.
  void post(WindowMessage m) override {
    std::unique_lock<std::mutex> lock(lock_);
    // The wait gives up the mutex while it sleeps, so take and hold still work while a post is
    // blocked.
    released_.wait(lock, [&] { return !held_; });
    messages_.push_back(std::move(m));
  }
  std::vector<WindowMessage> take() {
    std::lock_guard<std::mutex> lock(lock_);
    // Leaves an empty list behind and returns the messages in posting order, so the caller handles
    // them without holding the lock.
    return std::exchange(messages_, {});
  }
  void hold(bool on) {
    {
      // The flag changes under the lock so that a post which has just seen it set cannot miss the
      // wake-up that follows.
      std::lock_guard<std::mutex> lock(lock_);
      held_ = on;
    }
    released_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<WindowMessage> messages_;
};

class DiagnosisPage : public testing::Test {
 protected:
  void SetUp() override {
    ClearStringTables();
    auto& en = g_StringTables.text[LANGUAGE_ENGLISH];
    for (const char* code : {"TL0054", "TL0058", "TL0059", "TL0060", "TL0061", "TL0255", "TL0256", "TL0257",
                             "TL0258"}) {
      en[code] = std::string("text of ") + code;
    }
    SelectLanguage(LANGUAGE_ENGLISH);
    ASSERT_TRUE(h.load(QUrl::fromLocalFile(QStringLiteral(TVLX_AGENT_PAGES "/main.html"))));
    g_recover_calls = 0;
  }
  void TearDown() override { ClearStringTables(); }

  // Hands the run's messages to the view until its done message; returns
  // what each reported: "start", row numbers, "done".
  std::vector<std::string> deliver(uint32_t kind) {
    std::vector<std::string> seen;
    bool done = false;
    // The condition is polled, possibly many times, so seen and done live outside it and gather
    // messages over several batches.
    EXPECT_TRUE(wait_until([&] {
      for (const WindowMessage& m : queue.take()) {
        EXPECT_EQ(m.message, kind);
        if (kind == WM_TVLX_DIAGNOSIS_PROGRESS) view.OnUpdateDiagnosticResult(m);
        else view.OnUpdateRecoveryResult(m);
        // A zero wparam marks a message about the whole run, with lparam 2 for its start and 5 for
        // its end; any other wparam is the number of the row just finished, counted from 1.
        if (m.wparam == 0) {
          seen.push_back(m.lparam == 2 ? "start" : "done");
          done = m.lparam == 5;
        } else {
          seen.push_back(std::to_string(m.wparam));
        }
      }
      return done;
    }));
    // Joining here leaves no worker behind when the caller changes the row states or starts the
    // next run.
    view.Join();
    return seen;
  }

  // The result rows as the browser shows them: "image:label text" each.
  std::string table() {
    EXPECT_TRUE(h.settle());
    // Rows are joined with a bar, so five rows give four bars.
    return h.eval("Array.prototype.map.call(document.querySelectorAll('#diag_result_table tr'),function(r){"
                  "return r.querySelector('img').getAttribute('src').replace('../images/','')+':'+"
                  "r.querySelector('label').className+':'+r.querySelector('label').innerText;}).join('|')")
        .toString().toStdString();
  }
  std::string status() {
    EXPECT_TRUE(h.settle());
    // Gives the status text, the progress value, one digit per status image (1 when shown) and the
    // disabled flags of the two buttons. For example, "text of TL0256/5/001/false/false" means
    // progress 5, only the complete image showing and both buttons usable.
    return h.eval("[document.getElementById('dig_status_string').innerText,"
                  "document.getElementById('progressbar_diagnosis').value,"
                  "['dig_status_image_diagonosis','dig_status_image_restoring','dig_status_image_complete']"
                  ".map(function(i){return document.getElementById(i).classList.contains('icon_hidden')?0:1;}).join(''),"
                  "document.getElementById('start_diagnosis').disabled,"
                  "document.getElementById('btn_dig_recovery').disabled].join('/')")
        .toString().toStdString();
  }

  PageHarness h;
  Queue queue;
  std::vector<std::string> confirms, alerts;
  // Declared last because it is built from the page and the queue and its callbacks write to the
  // two lists; it is therefore also destroyed before them.
  DiagnosisView view{h.mirror(), &queue, DiagnosisEnvironment{},
                     DiagnosisUi{[this](const std::string& c) { confirms.push_back(c); },
                                 [this](const std::string& c) { alerts.push_back(c); }},
                     std::chrono::milliseconds(5), std::chrono::milliseconds(5), rows()};
};

TEST_F(DiagnosisPage, ADiagnosisFillsTheTableAndASecondClickIsRefused) {
  const int states[] = {TVLX_DIAGNOSIS_SUCCESS, TVLX_DIAGNOSIS_SUCCESS, TVLX_DIAGNOSIS_FAILURE,
                        TVLX_DIAGNOSIS_UNAUTHORIZED, TVLX_DIAGNOSIS_SUCCESS};
  for (int i = 0; i < 5; ++i) g_diagnose[i] = states[i];
  EXPECT_FALSE(view.OnButtonRecovery()) << "nothing found to repair yet";
  queue.hold(true);  // the run cannot end before the second click
  ASSERT_TRUE(view.OnButtonStartDiagonosis());
  EXPECT_FALSE(view.OnButtonStartDiagonosis()) << "a second click while running";
  queue.hold(false);
  EXPECT_EQ(deliver(WM_TVLX_DIAGNOSIS_PROGRESS), (std::vector<std::string>{"start", "1", "2", "3", "4", "5", "done"}));
  EXPECT_EQ(table(),
            "png_212.png:TL0054:text of TL0054|png_212.png:TL0058:text of TL0058|png_213.png:TL0059:text of TL0059|"
            "png_213.png:TL0061:text of TL0061|png_212.png:TL0060:text of TL0060");
  EXPECT_EQ(status(), "text of TL0256/5/001/false/false");
  EXPECT_TRUE(view.failure());

  // A new run empties the table first; all well, nothing to repair.
  for (auto& s : g_diagnose) s = TVLX_DIAGNOSIS_SUCCESS;
  ASSERT_TRUE(view.OnButtonStartDiagonosis());
  deliver(WM_TVLX_DIAGNOSIS_PROGRESS);
  std::string rows_shown = table();
  EXPECT_EQ(rows_shown.find("png_213"), std::string::npos);
  // Four bars mean five rows. Had the second run added to the old table, there would be ten rows
  // and nine bars.
  EXPECT_EQ(std::count(rows_shown.begin(), rows_shown.end(), '|'), 4);
  EXPECT_FALSE(view.failure());
  EXPECT_FALSE(view.OnButtonRecovery());
}

TEST_F(DiagnosisPage, RecoveriesAndWhatTheUserIsTold) {
  struct Case {
    const char* what;
    std::array<int, 5> diagnose, recover;
    std::vector<std::string> reported;  // the recovery's messages
    std::vector<std::string> confirms, alerts;
  };
  const int S = TVLX_DIAGNOSIS_SUCCESS, F = TVLX_DIAGNOSIS_FAILURE, T = TVLX_DIAGNOSIS_TOOL_FAILED,
            U = TVLX_DIAGNOSIS_UNAUTHORIZED;
  // Only rows whose diagnosis was not a success are repaired, and the first repair that fails ends
  // the run. In the first case rows 1 and 3 are bad, but row 1's repair fails, so row 3 is never
  // reported. For row 4 the alert follows the diagnosis: its repair gives F in three cases, yet U
  // leads to A0020004, T to A0020003 and F to no alert. For row 3 the repair's own T leads to
  // A0020005.
  const Case cases[] = {
      {"the files: reinstall", {F, S, F, S, S}, {F, S, S, S, S}, {"start", "1", "done"}, {"TL0260"}, {}},
      {"the services repaired, then adb with an unauthorised device", {S, F, F, U, F}, {S, S, S, F, S},
       {"start", "2", "3", "4", "done"}, {}, {"A0020004"}},
      {"adb could not run", {S, S, S, T, S}, {S, S, S, F, S}, {"start", "4", "done"}, {}, {"A0020003"}},
      {"adb failed otherwise: nothing to say", {S, S, S, F, S}, {S, S, S, F, S}, {"start", "4", "done"}, {}, {}},
      {"a service that does not restart", {S, S, S, S, F}, {S, S, S, S, F}, {"start", "5", "done"}, {"TL0261"}, {}},
      {"the store edition of iTunes", {S, S, F, S, S}, {S, S, T, S, S}, {"start", "3", "done"}, {}, {"A0020005"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 5; ++i) g_diagnose[i] = c.diagnose[i], g_recover[i] = c.recover[i];
    ASSERT_TRUE(view.OnButtonStartDiagonosis());
    deliver(WM_TVLX_DIAGNOSIS_PROGRESS);
    // Cleared after the diagnosis so that the comparison below sees only what the recovery told
    // the user.
    confirms.clear();
    alerts.clear();
    queue.hold(true);  // the run cannot end before the second clicks
    ASSERT_TRUE(view.OnButtonRecovery());
    EXPECT_FALSE(view.OnButtonRecovery()) << "one run at a time";
    EXPECT_FALSE(view.OnButtonStartDiagonosis()) << "one run at a time";
    queue.hold(false);
    EXPECT_EQ(deliver(WM_TVLX_RECOVERY_PROGRESS), c.reported);
    EXPECT_EQ(confirms, c.confirms);
    EXPECT_EQ(alerts, c.alerts);
    // The closing status is the same however the recovery went, with the progress at 5 even when
    // the run ended early.
    EXPECT_EQ(status(), "text of TL0258/5/001/false/false");
  }
}

TEST_F(DiagnosisPage, AStoppedRunEndsBetweenRowsAndTheStatusFollowsTheLanguage) {
  for (auto& s : g_diagnose) s = TVLX_DIAGNOSIS_FAILURE;
  // A separate view with pauses of a minute, so that the stop surely falls between two rows; it
  // shares the page and the queue with the fixture's view.
  DiagnosisView slow{h.mirror(), &queue, DiagnosisEnvironment{}, DiagnosisUi{}, std::chrono::milliseconds(60000),
                     std::chrono::milliseconds(60000), rows()};
  ASSERT_TRUE(slow.OnButtonStartDiagonosis());
  std::vector<WindowMessage> got;
  ASSERT_TRUE(wait_until([&] {
    for (WindowMessage& m : queue.take()) got.push_back(std::move(m));
    return got.size() >= 2;
  }));
  slow.Stop();  // during the minute's pause after row 1
  slow.Join();
  for (WindowMessage& m : queue.take()) got.push_back(std::move(m));
  // Start, row 1 and done: a stopped run still posts its end message, and row 2 is never reported.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].wparam, 1u);
  EXPECT_EQ(got[2].lparam, 5);
  EXPECT_FALSE(slow.running());
  // The view sees the messages only now, which puts the finished text on the page for the language
  // change to replace.
  for (const WindowMessage& m : got) slow.OnUpdateDiagnosticResult(m);
  g_StringTables.text[LANGUAGE_KOREAN]["TL0256"] = "진단 완료";
  SelectLanguage(LANGUAGE_KOREAN);
  slow.ApplyStatusText();
  EXPECT_EQ(status().substr(0, status().find('/')), "진단 완료");
}

}  // namespace
}  // namespace tvlx::test
