/*
 * Sends a user's inquiry as an HTML mail with the files of a folder attached, over SMTP with
 * libcurl. sendEmail checks the server address, gathers the files, builds headers and body once
 * and hands them to one or two sendings, which share a single curl handle. Each sending goes
 * through sendOne, which sets the handle up from scratch and returns the server's reply code. 250
 * means accepted; 0 stands for a mail that was not tried or got no reply. The calls block until
 * the mail is through, a timeout strikes or the program ends.
 */
#include "agent/services/inquiry_mailer.h"

#include <curl/curl.h>

#include <memory>

#include "common/log/logger.h"
#include "common/text/base64.h"
#include "common/text/text.h"
#include "platform/files/find_files.h"
#include "platform/process/program_end.h"

namespace tvlx::agent {
namespace {

// Decides the split: files with this text in their name go with the first mail, the others with
// the second.
constexpr char kLogZipMark[] = "Tavolinex_";  // the log collector's zip

std::string utf8(const std::u16string& text) { return tvlx::text::utf16_to_utf8_lossy(text); }

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Returning 1 makes libcurl give up the transfer, so curl_easy_perform comes back with an error.
int abort_at_program_end(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return tvlx::platform::program_ending() ? 1 : 0;
}

// Every file of the folder; folders and anything but plain files are skipped.
std::vector<MailAttachment> list_attachments(const std::string& folder) {
  std::vector<MailAttachment> files;
  const auto found = tvlx::platform::find_files(folder, "*.*");
  // A folder that cannot be listed gives an empty list, and the mail goes out without attachments.
  if (!found) return files;
  for (const auto& f : *found) {
    if (f.regular) files.push_back({folder + "/" + f.name, f.name});
  }
  return files;
}

}  // namespace

CurlHandler::CurlHandler(MailSettings settings) : settings_(std::move(settings)) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"CurlHandler init");
}

std::string CurlHandler::Base64Utf8(const std::u16string& text) {
  const std::string bytes = utf8(text);
  return tvlx::base64::encode(bytes.data(), bytes.size());
}

// The subject is sent as a MIME encoded word, because header text has to be ASCII: "Hi" becomes
// "=?utf-8?B?SGk=?=".
std::vector<std::string> CurlHandler::MailHeaders(const std::string& recipient, const std::string& sender,
                                                  const std::u16string& subject) {
  return {"To: " + recipient, "From: " + sender, "Subject: =?utf-8?B?" + Base64Utf8(subject) + "?="};
}

std::string CurlHandler::HtmlBody(const std::u16string& reply_address, const std::u16string& message_body,
                                  const std::u16string& product, const std::u16string& tablet_os) {
  return "<div dir='ltr'>Email : " + utf8(reply_address) + "<br>Device OS: " + utf8(tablet_os) +
         "<br>Product: " + utf8(product) + "<br><br>" + utf8(message_body) + "</div>";
}

long CurlHandler::sendEmail(const std::u16string& reply_address, const std::u16string& title,
                            const std::u16string& message_body, const std::u16string& product,
                            const std::u16string& tablet_os, const std::string& attachment_folder, bool split) {
  // Implicit TLS only: the password never crosses a plain connection.
  if (settings_.url.rfind("smtps://", 0) != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"mail server address is not smtps");
    return 0;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return 0;
  const auto files = list_attachments(attachment_folder);
  // Product "X" and title "Help" give "[X - Windows] Help".
  const std::u16string subject = u"[" + product + u" - Windows] " + title;
  const auto headers = MailHeaders(settings_.recipient, settings_.sender, subject);
  const std::string html = HtmlBody(reply_address, message_body, product, tablet_os);
  if (!split) return sendAll(curl.get(), headers, html, files);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"email size over, send email twice");
  const long logs = sendLogFile(curl.get(), headers, html, files);
  const long others = sendAttachFile(curl.get(), headers, html, files);
  // The second mail is tried even when the first failed, and the first failure is returned: 250
  // and 552 give 552, 0 and 250 give 0.
  return logs != 250 ? logs : others;  // both must be accepted
}

long CurlHandler::sendAll(void* curl, const std::vector<std::string>& headers, const std::string& html,
                          const std::vector<MailAttachment>& files) {
  return sendOne(curl, headers, html, files);
}

// Takes the files that sendAttachFile leaves out; the two tests are exact opposites, so a file
// goes with one mail and not both. With no match the mail is still sent, with the text alone.
long CurlHandler::sendLogFile(void* curl, const std::vector<std::string>& headers, const std::string& html,
                              const std::vector<MailAttachment>& files) {
  std::vector<MailAttachment> chosen;
  for (const auto& f : files)
    if (f.file_name.find(kLogZipMark) != std::string::npos) chosen.push_back(f);
  return sendOne(curl, headers, html, chosen);
}

long CurlHandler::sendAttachFile(void* curl, const std::vector<std::string>& headers, const std::string& html,
                                 const std::vector<MailAttachment>& files) {
  std::vector<MailAttachment> chosen;
  for (const auto& f : files)
    if (f.file_name.find(kLogZipMark) == std::string::npos) chosen.push_back(f);
  return sendOne(curl, headers, html, chosen);
}

long CurlHandler::sendOne(void* handle, const std::vector<std::string>& headers, const std::string& html,
                          const std::vector<MailAttachment>& files) {
  // Keeps the second mail of a split from starting once the program is ending.
  if (tvlx::platform::program_ending()) return 0;
  CURL* curl = static_cast<CURL*>(handle);
  // Clears the options of the previous mail, since a split uses the handle twice. libcurl keeps
  // open connections across a reset, so the second mail may reuse the first one's.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.sender.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds);
  // Limits the whole sending, attachments included, not just the wait for a reply.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings_.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The program's end aborts a sending that waits on a silent server
  // (libcurl asks at least once a second, whatever the server does).
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_at_program_end);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, settings_.sender.c_str());

  // This is the envelope recipient, which decides the delivery; the "To:" line in the headers is
  // only what the reader sees.
  std::unique_ptr<curl_slist, SlistFree> recipients(curl_slist_append(nullptr, settings_.recipient.c_str()));
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
  std::unique_ptr<curl_slist, SlistFree> header_list;
  // curl_slist_append returns the head of the list. The old head is released first, because reset
  // would otherwise free the list that has just been extended.
  for (const auto& h : headers) header_list.reset(curl_slist_append(header_list.release(), h.c_str()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

  // The message is a tree: the top level holds an alternative part with the HTML text, followed by
  // one part for each file.
  std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(curl));
  curl_mime* alternative = curl_mime_init(curl);
  curl_mimepart* text = curl_mime_addpart(alternative);
  curl_mime_data(text, html.data(), html.size());
  curl_mime_type(text, "text/html; charset=UTF-8");
  curl_mime_encoder(text, "base64");
  curl_mimepart* body = curl_mime_addpart(mime.get());
  curl_mime_subparts(body, alternative);  // owned by the top level from here
  curl_mime_type(body, "multipart/alternative");
  curl_mime_headers(body, nullptr, 1);
  for (const auto& f : files) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    // Only the path is handed over here; libcurl reads the content while sending, so the files
    // have to stay in place until curl_easy_perform returns.
    curl_mime_filedata(part, f.path.c_str());
    curl_mime_filename(part, f.file_name.c_str());
    // Base64 makes binary files fit for mail but a third larger: 3 MB travel as about 4 MB, which
    // counts towards a server's size limit.
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());

  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"curl_easy_perform failed : %d", static_cast<int>(result));
  }
  long code = 0;
  // The reply code, not the CURLcode, is the result. It is 0 when the server sent no reply, for
  // instance after a failed connection.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (code != 250) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"SMTP response code : %d", static_cast<int>(code));
  // The handle outlives this call, while the lists and the MIME tree are freed on return. Taking
  // them out of the handle leaves it with no pointers to freed memory.
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
  return code;
}

}  // namespace tvlx::agent
