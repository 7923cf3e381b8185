/*
 * Shapes the form's texts for the mailer, then sends them with the attachment folder.
 * SendInquiryMail expects a shaped mail: trimming has turned an address of blanks into an empty
 * one, which it refuses.
 */
#include "agent/ui/inquiry_mail.h"

#include "agent/services/inquiry_mailer.h"
#include "agent/ui/inquiry_folder.h"
#include "common/log/logger.h"

namespace tvlx::agent {
namespace {

std::u16string replace_all(std::u16string text, std::u16string_view from, std::u16string_view to) {
  // The search resumes after the inserted text; otherwise the '&' in "&amp;" would be found again
  // without end.
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::u16string trim(const std::u16string& text) {
  const std::u16string_view blanks = u" \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The body lands in the mail's HTML: every character that markup is made of
// goes in as an entity, so the user's text stays text.
std::u16string html_text(std::u16string text) {
  // The ampersand must go first, or the "&lt;" made from "<" would become "&amp;lt;".
  text = replace_all(std::move(text), u"&", u"&amp;");
  text = replace_all(std::move(text), u"<", u"&lt;");
  text = replace_all(std::move(text), u">", u"&gt;");
  return replace_all(std::move(text), u"\"", u"&quot;");
}

std::u16string one_line(std::u16string text) {
  return replace_all(replace_all(std::move(text), u"\n", u""), u"\"", u"&quot;");
}

}  // namespace

InquiryMail ShapeInquiryMail(InquiryMail mail) {
  // Line feeds are replaced after the escaping so that "<br>" stays markup: "a<b", a line feed and
  // "c" become "a&lt;b<br>c".
  mail.body = trim(replace_all(html_text(std::move(mail.body)), u"\n", u"<br>"));
  mail.address = trim(html_text(replace_all(std::move(mail.address), u"\n", u"")));
  mail.title = trim(one_line(std::move(mail.title)));
  mail.tablet_os = trim(mail.tablet_os);
  return mail;
}

int SendInquiryMail(const InquiryMail& mail) {
  if (mail.address.empty() || mail.body.empty() || mail.folder.empty()) return 1;
  // Adding files stops at 20 MiB, but the log zip lands in the same folder and can push it over
  // this limit.
  const bool split = GetAttachmentFolderSize(mail.folder) > kSplitMailBytes;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"CurlHandler init");
  CurlHandler mailer(mail_settings());
  const long code = mailer.sendEmail(mail.address, mail.title, mail.body, u"Tavolinex", mail.tablet_os,
                                     mail.folder, split);
  return code == 250 ? 0 : 1;
}

}  // namespace tvlx::agent
