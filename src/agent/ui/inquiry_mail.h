// The inquiry as the mail thread gets it: an owned copy of the form's texts,
// read on the UI thread, then shaped for the mailer and sent.
#pragma once

#include <string>

namespace tvlx::agent {

struct InquiryMail {
  std::u16string address, title, body, tablet_os;
  std::string folder;
};

// The texts as the mailer takes them: the body as HTML text (line feeds as
// "<br>"), the address and title on one line with double quotes as
// "&quot;", white space trimmed at both ends.
InquiryMail ShapeInquiryMail(InquiryMail mail);
// 0 when the mail was accepted (SMTP 250), otherwise 1. Mail thread.
int SendInquiryMail(const InquiryMail& mail);

}  // namespace tvlx::agent
