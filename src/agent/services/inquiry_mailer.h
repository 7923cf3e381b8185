// CurlHandler, the inquiry mailer: the user's inquiry as one HTML mail with
// the files of the attachment folder, over SMTPS with libcurl's MIME
// interface; with the split flag, two mails (the collected logs, then the
// other files). It only reports a result: the SMTP code of the sending.
#pragma once

#include <string>
#include <vector>

#include "agent/services/mail_settings.h"

namespace tvlx::agent {

struct MailAttachment {
  std::string path;       // for opening the file
  std::string file_name;  // UTF-8, as the mail names it
};

class CurlHandler {
 public:
  explicit CurlHandler(MailSettings settings);

  // 250 when every mail was accepted; otherwise the code of the first mail
  // that was not (0: no answer at all, or no libcurl handle).
  long sendEmail(const std::u16string& reply_address, const std::u16string& title,
                 const std::u16string& message_body, const std::u16string& product,
                 const std::u16string& tablet_os, const std::string& attachment_folder, bool split);

  // The header lines and the HTML body of an inquiry (UTF-8).
  static std::vector<std::string> MailHeaders(const std::string& recipient, const std::string& sender,
                                              const std::u16string& subject);
  static std::string HtmlBody(const std::u16string& reply_address, const std::u16string& message_body,
                              const std::u16string& product, const std::u16string& tablet_os);
  // Base64 of the UTF-8 form of the text.
  static std::string Base64Utf8(const std::u16string& text);

 private:
  long sendAll(void* curl, const std::vector<std::string>& headers, const std::string& html,
               const std::vector<MailAttachment>& files);
  long sendLogFile(void* curl, const std::vector<std::string>& headers, const std::string& html,
                   const std::vector<MailAttachment>& files);
  long sendAttachFile(void* curl, const std::vector<std::string>& headers, const std::string& html,
                      const std::vector<MailAttachment>& files);
  long sendOne(void* curl, const std::vector<std::string>& headers, const std::string& html,
               const std::vector<MailAttachment>& files);

  MailSettings settings_;
};

}  // namespace tvlx::agent
