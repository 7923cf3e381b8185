// Sends one inquiry with the mailer and prints its result.
//   tvlx_mail_program REPLY TITLE BODY OS FOLDER split|single [end-on-input]
// With end-on-input the program's end begins when a line arrives on
// standard input, as the agent's does when the session ends mid-sending.
#include <cstdio>
#include <cstring>
#include <thread>

#include "agent/services/inquiry_mailer.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/process/program_end.h"

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 8 && std::strcmp(argv[7], "end-on-input") == 0)) return 2;
  const auto u16 = [](const char* s) { return tvlx::text::utf8_to_utf16(s); };
  tvlx::agent::CurlHandler mailer(tvlx::agent::mail_settings());
  long code = -1;
  std::thread sending([&] {
    code = mailer.sendEmail(u16(argv[1]), u16(argv[2]), u16(argv[3]), u"Tavolinex", u16(argv[4]), argv[5],
                            std::strcmp(argv[6], "split") == 0);
  });
  if (argc == 8) {
    char line[16];
    if (std::fgets(line, sizeof line, stdin) != nullptr) tvlx::platform::begin_program_end();
  }
  sending.join();
  std::printf("%ld\n", code);
  log_release();
  return 0;
}
