// The inquiry mail's deployment settings: the SMTPS server address, the
// sender account (also the SMTP user) and its password, the recipient
// mailbox, and the transfer's bounds. Each is an environment value, else a
// key of the [mail] section of configuration.ini in the program's folder:
//   TVLX_MAIL_URL        url        (smtps://host:port only)
//   TVLX_MAIL_SENDER     sender
//   TVLX_MAIL_PASSWORD   password   (never logged)
//   TVLX_MAIL_RECIPIENT  recipient
//   TVLX_MAIL_CA_FILE    ca_file    (a CA bundle in place of the system's; optional)
//   TVLX_MAIL_CONNECT_TIMEOUT_SECONDS connect_timeout_seconds (default 15)
//   TVLX_MAIL_TIMEOUT_SECONDS         timeout_seconds         (one mail, default 600)
#pragma once

#include <string>

namespace tvlx::agent {

struct MailSettings {
  std::string url;
  std::string sender;
  std::string password;
  std::string recipient;
  std::string ca_file;
  long connect_timeout_seconds = 15;
  long timeout_seconds = 600;
};

MailSettings mail_settings();

}  // namespace tvlx::agent
