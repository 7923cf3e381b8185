#include "agent/services/mail_settings.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>

#include "platform/files/module_path.h"

namespace tvlx::agent {
namespace {

std::string setting(const boost::property_tree::ptree& file, const char* variable, const char* key) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  return file.get<std::string>(std::string("mail.") + key, "");
}

long seconds(const std::string& text, long fallback) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= 1 && value <= 3600 ? value : fallback;
}

}  // namespace

MailSettings mail_settings() {
  boost::property_tree::ptree file;
  try {
    boost::property_tree::read_ini(tvlx::platform::program_folder() + "/configuration.ini", file);
  } catch (const boost::property_tree::ptree_error&) {
    file.clear();  // the environment alone
  }
  MailSettings s;
  s.url = setting(file, "TVLX_MAIL_URL", "url");
  s.sender = setting(file, "TVLX_MAIL_SENDER", "sender");
  s.password = setting(file, "TVLX_MAIL_PASSWORD", "password");
  s.recipient = setting(file, "TVLX_MAIL_RECIPIENT", "recipient");
  s.ca_file = setting(file, "TVLX_MAIL_CA_FILE", "ca_file");
  s.connect_timeout_seconds =
      seconds(setting(file, "TVLX_MAIL_CONNECT_TIMEOUT_SECONDS", "connect_timeout_seconds"), 15);
  s.timeout_seconds = seconds(setting(file, "TVLX_MAIL_TIMEOUT_SECONDS", "timeout_seconds"), 600);
  return s;
}

}  // namespace tvlx::agent
