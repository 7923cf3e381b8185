// The inquiry form's logic over the page that shows it: the language's
// fields, the attachments in the attachment folder, the checks, and the
// send: logs collected by the log collector on a worker thread, then the
// mail on another; each posts its result to the window (WM_TVLX_LOG_COLLECTED,
// WM_TVLX_INQUIRY_SENT), whose UI thread hands it back here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/bridge/dom_host.h"
#include "agent/link/window_messages.h"

namespace tvlx::agent {

// What the window shows for the form: a confirm box by text code, and the
// wait popup with the text of a code (or closed).
struct InquiryUi {
  std::function<void(const std::string& code)> confirm;
  std::function<void(const std::string& code)> show_wait;
  std::function<void()> close_wait;
};

class InquiryForm {
 public:
  InquiryForm(DomHost& dom, WindowTarget* window, InquiryUi ui,
              std::chrono::milliseconds collect_limit = std::chrono::minutes(5));
  ~InquiryForm();  // joins the workers

  void ShowInquiryFieldsForLanguage();
  // 0 complete, 1 not (a confirm box says why).
  int ValidateInquiryForm();
  // The send button: 0 when log collection started.
  int OnButtonSendVOC();
  // The files the user chose (the second half of the select button).
  void AddAttachments(const std::vector<std::string>& paths);
  // A click on an attachment item: its file goes, and the item. 0 done.
  int OnButtonFileClose(DomHandle item);
  // The two posted results, on the UI thread.
  void OnLogCollected(intptr_t result);
  void OnInquirySent(intptr_t result);

  void ClearInquiryFields();
  void ClearAttachmentList();
  bool attach_sysinfo() const { return attach_sysinfo_; }

 private:
  struct Fields {
    DomHandle email = 0, title = 0, body = 0;
  };
  Fields LanguageFields() const;
  void SetSendButtonDisabled(bool disabled);
  void JoinWorkers();

  DomHost& dom_;
  WindowTarget* window_;
  InquiryUi ui_;
  std::chrono::milliseconds collect_limit_;
  bool attach_sysinfo_ = true;
  std::thread collector_;
  std::thread mailer_;
};

}  // namespace tvlx::agent
