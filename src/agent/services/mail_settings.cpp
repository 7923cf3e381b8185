/*
 * Fills a MailSettings from the deployment settings. The texts are handed on as they are found, so
 * a missing one is not reported here; only the two time limits are checked.
 */
#include "agent/services/mail_settings.h"

#include <cstdlib>

#include "platform/files/deployment_setting.h"

namespace tvlx::agent {
namespace {

// strtol gives 0 for text without a leading number, so "" and "abc" take the fallback, as do "0"
// and "3601". It stops at the first other character, so "30s" gives 30.
long seconds(const std::string& text, long fallback) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= 1 && value <= 3600 ? value : fallback;
}

}  // namespace

MailSettings mail_settings() {
  using tvlx::platform::deployment_setting;
  MailSettings s;
  s.url = deployment_setting("TVLX_MAIL_URL", "mail", "url");
  s.sender = deployment_setting("TVLX_MAIL_SENDER", "mail", "sender");
  s.password = deployment_setting("TVLX_MAIL_PASSWORD", "mail", "password");
  s.recipient = deployment_setting("TVLX_MAIL_RECIPIENT", "mail", "recipient");
  s.ca_file = deployment_setting("TVLX_MAIL_CA_FILE", "mail", "ca_file");
  s.connect_timeout_seconds =
      seconds(deployment_setting("TVLX_MAIL_CONNECT_TIMEOUT_SECONDS", "mail", "connect_timeout_seconds"), 15);
  s.timeout_seconds = seconds(deployment_setting("TVLX_MAIL_TIMEOUT_SECONDS", "mail", "timeout_seconds"), 600);
  return s;
}

}  // namespace tvlx::agent
