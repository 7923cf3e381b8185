/*
 * Takes an inquiry from the filled-in page to the sent mail in three steps on the UI thread: the
 * send click, the collected logs and the mail result. Each step starts the next one's worker or
 * ends the send, and the send button stays disabled until a step fails or the mail result arrives.
 * Workers hold copied values and the window pointer, so they do not touch the page or the form.
 * Chosen files are copied into the attachment folder at once, and the mail later takes that folder
 * as a whole.
 */
#include "agent/ui/inquiry_form.h"

#include <filesystem>

#include "agent/services/log_collector_launch.h"
#include "agent/ui/email_check.h"
#include "agent/ui/inquiry_folder.h"
#include "agent/ui/inquiry_mail.h"
#include "agent/ui/string_tables.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/files/known_folders.h"

namespace tvlx::agent {
namespace {

// The ending of the field ids in the page. For a language without one the callers find no fields
// and change nothing.
const char* language_suffix(uint16_t id) {
  switch (id) {
    case 18: return "_ko";
    case 9: return "_en";
    case 4:
    case 0x7C04: return "_ch";
    default: return nullptr;
  }
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

InquiryForm::InquiryForm(DomHost& dom, WindowTarget* window, InquiryUi ui, std::chrono::milliseconds collect_limit)
    : dom_(dom), window_(window), ui_(std::move(ui)), collect_limit_(collect_limit) {}

InquiryForm::~InquiryForm() { JoinWorkers(); }

// A finished thread stays joinable until joined, and assigning to or destroying a joinable
// std::thread terminates the process. That is why this runs before a new collector starts and in
// the destructor.
void InquiryForm::JoinWorkers() {
  if (collector_.joinable()) collector_.join();
  if (mailer_.joinable()) mailer_.join();
}

InquiryForm::Fields InquiryForm::LanguageFields() const {
  const char* suffix = language_suffix(g_StringTables.currentLanguageId);
  if (suffix == nullptr) return {};
  const std::string s = suffix;
  return {dom_.byId("voc_email" + s), dom_.byId("voc_title" + s), dom_.byId("voc_body" + s)};
}

void InquiryForm::ShowInquiryFieldsForLanguage() {
  const char* suffix = language_suffix(g_StringTables.currentLanguageId);
  if (suffix == nullptr) return;
  for (const char* field : {"voc_email", "voc_title", "voc_body"}) {
    for (const char* lang : {"_ko", "_en", "_ch"}) {
      // Of the nine fields, the three of the current language lose the hidden class and the other
      // six get it. The std::string makes this a comparison of text, not of pointers.
      dom_.setClass(dom_.byId(std::string(field) + lang), "icon_hidden", std::string(lang) != suffix);
    }
  }
}

void InquiryForm::SetSendButtonDisabled(bool disabled) {
  // The flag travels as the string "true" or "false", not as a JSON boolean.
  dom_.call("setSendVOCButton", QJsonArray{disabled ? "true" : "false"});
}

int InquiryForm::ValidateInquiryForm() {
  const Fields f = LanguageFields();
  const DomHandle sysinfo = dom_.byId("cb_attach_sysinfo");
  // A missing element ends the check without a confirm box.
  if (f.email == 0 || f.title == 0 || f.body == 0 || sysinfo == 0) return 1;
  attach_sysinfo_ = dom_.checked(sysinfo);
  const std::string address = dom_.value(f.email);
  // An address of blanks alone passes this test and fails the pattern below, so it gets TL0240,
  // not TL0241.
  if (address.empty() || blank(dom_.value(f.title)) || blank(dom_.value(f.body))) {
    ui_.confirm("TL0241");
    return 1;
  }
  if (!IsValidEmail(tvlx::text::utf8_to_utf16_lossy(address))) {
    ui_.confirm("TL0240");
    return 1;
  }
  return 0;
}

int InquiryForm::OnButtonSendVOC() {
  // Disabled before the check so that a second click cannot start another send; a failed check
  // enables it again.
  SetSendButtonDisabled(true);
  if (ValidateInquiryForm() != 0) {
    SetSendButtonDisabled(false);
    return 1;
  }
  ui_.show_wait("TL0068");
  JoinWorkers();  // both have posted their results by now
  collector_ = std::thread([window = window_, msinfo = attach_sysinfo_, limit = collect_limit_] {
    const bool collected = launch_log_collector_process(msinfo, limit);
    window->post({WM_TVLX_LOG_COLLECTED, 0, collected ? 1 : 0, nullptr});
  });
  return 0;
}

void InquiryForm::OnLogCollected(intptr_t result) {
  ui_.close_wait();
  if (result != 1) {
    ui_.confirm("TL0070");
    SetSendButtonDisabled(false);
    return;
  }
  // The mail thread gets its own copy of the form; the page stays on this thread.
  const Fields f = LanguageFields();
  InquiryMail mail;
  mail.address = tvlx::text::utf8_to_utf16_lossy(dom_.value(f.email));
  mail.title = tvlx::text::utf8_to_utf16_lossy(dom_.value(f.title));
  mail.body = tvlx::text::utf8_to_utf16_lossy(dom_.value(f.body));
  mail.tablet_os = dom_.checked(dom_.byId("voc_rd_android")) ? u"Android" : u"iOS";
  // If the folder is refused this is empty, SendInquiryMail returns 1 and the user sees TL0207.
  mail.folder = AttachmentFolder();
  ui_.show_wait("TL0206");
  if (mailer_.joinable()) mailer_.join();
  // The shaping happens in the capture, on this thread; only the sending runs on the worker.
  mailer_ = std::thread([window = window_, mail = ShapeInquiryMail(std::move(mail))] {
    window->post({WM_TVLX_INQUIRY_SENT, 0, SendInquiryMail(mail), nullptr});
  });
}

void InquiryForm::OnInquirySent(intptr_t result) {
  ui_.close_wait();
  SetSendButtonDisabled(false);
  // After a failure the files, the list and the fields stay, so the user can send again.
  if (result != 0) {
    ui_.confirm("TL0207");
    return;
  }
  ui_.confirm("TL0069");
  ClearAttachmentFolder(AttachmentFolder());
  ClearAttachmentList();
  ClearInquiryFields();
}

void InquiryForm::AddAttachments(const std::vector<std::string>& paths) {
  const DomHandle list = dom_.byId("added_imaged");
  const std::string folder = AttachmentFolder();
  if (list == 0 || folder.empty() || paths.empty()) return;
  // Counts what is in the folder already, including a log zip from an earlier send.
  int count = GetAttachmentFileCount(folder);
  uint64_t total = GetAttachmentFolderSize(folder);
  std::vector<uint64_t> sizes;
  for (const std::string& path : paths) {
    std::error_code ec;
    sizes.push_back(std::filesystem::file_size(path, ec));
    // On an error file_size returns the largest value, which must not go into the total.
    total += ec ? 0 : sizes.back();
    // The limits are checked for the whole choice before anything is copied: with 8 files present
    // and 3 chosen, the third makes 11 and none is taken.
    if (++count > kMaxAttachmentFiles || total > kMaxAttachmentBytes) {
      ui_.confirm("TL0194");
      return;
    }
  }
  ui_.show_wait("TL0205");
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string name = std::filesystem::path(paths[i]).filename().string();
    if (IsAttachmentInFolder(folder, name, sizes[i])) continue;
    // A blocked type ends the pass; files handled before it stay copied and listed.
    if (IsBlockedExtension(name)) {
      ui_.close_wait();
      ui_.confirm("TL0239");
      return;
    }
    // count is now the old files plus the chosen ones, which leaves enough names to try: with 2
    // present and 1 chosen there are 3 candidates, and the 2 files can hold only two of them.
    const std::optional<std::string> stored = CopyAttachmentFile(paths[i], folder, count);
    if (!stored) continue;
    // The item is built element by element; the file's name goes in as text.
    const DomHandle item = dom_.create("button");
    dom_.setAttr(item, "id", "file_button_close");
    dom_.setAttr(item, "class", "right_inquiry_file_item");
    const DomHandle label = dom_.create("span");
    dom_.setAttr(label, "id", "file_name");
    dom_.setAttr(label, "class", "right_inquiry_file_name");
    // The stored name, not the chosen one, since OnButtonFileClose reads it back to find the file
    // to delete.
    dom_.setText(label, *stored);
    const DomHandle icon = dom_.create("img");
    dom_.setAttr(icon, "src", "../images/file_close_174.png");
    dom_.setAttr(icon, "width", "16px");
    dom_.append(item, label);
    dom_.append(item, icon);
    dom_.append(list, item);
  }
  ui_.close_wait();
}

int InquiryForm::OnButtonFileClose(DomHandle item) {
  if (item == 0 || dom_.tag(item).empty()) return 1;
  std::string name;
  bool found = false;
  for (size_t i = 0, n = dom_.allCount(); i < n && !found; ++i) {
    const DomHandle e = dom_.allItem(i);
    if (e == item) {
      // The item's descendants follow it in tree order; its span is the first.
      for (size_t j = i + 1; j < n && !found; ++j) {
        const DomHandle child = dom_.allItem(j);
        if (dom_.tag(child) == "span" && dom_.attr(child, "class").value_or("") == "right_inquiry_file_name") {
          name = dom_.text(child);
          found = true;
        }
        // The next button is another item, so the search stops before it could take that item's
        // name.
        if (dom_.tag(child) == "button") break;
      }
    }
  }
  if (!found) return 1;
  // The name comes from the page: only a plain name inside the folder is deleted.
  const std::string folder = AttachmentFolder();
  if (IsPlainFileName(name) && !folder.empty()) {
    std::error_code ec;
    std::filesystem::remove(folder + name, ec);
  } else {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_UI, L"attachment name refused");
  }
  // The item leaves the list even when its name was refused or the file could not be deleted.
  dom_.remove(item);
  return 0;
}

void InquiryForm::ClearInquiryFields() {
  const Fields f = LanguageFields();
  for (DomHandle h : {f.email, f.title, f.body}) dom_.setValue(h, "");
}

void InquiryForm::ClearAttachmentList() { dom_.clear(dom_.byId("added_imaged")); }

}  // namespace tvlx::agent
