// Logs one line without setting a log path first, as a program that forgets
// to would; the logger then takes its default path.
#include "common/log/logger.h"

int main() {
  log_write(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, "main", __LINE__, L"no path set");
  log_release();
  return 0;
}
