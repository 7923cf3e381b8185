// Sends one inquiry with the mailer and prints its result.
//   tvlx_mail_program REPLY TITLE BODY OS FOLDER split|single
#include <cstdio>
#include <cstring>

#include "agent/services/inquiry_mailer.h"
#include "common/log/logger.h"
#include "common/text/text.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const auto u16 = [](const char* s) { return tvlx::text::utf8_to_utf16(s); };
  tvlx::agent::CurlHandler mailer(tvlx::agent::mail_settings());
  const long code = mailer.sendEmail(u16(argv[1]), u16(argv[2]), u16(argv[3]), u"Tavolinex", u16(argv[4]),
                                     argv[5], std::strcmp(argv[6], "split") == 0);
  std::printf("%ld\n", code);
  log_release();
  return 0;
}
