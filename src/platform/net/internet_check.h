// InternetCheckConnection with FLAG_ICC_FORCE_CONNECTION: a plain TCP
// connection to the address's host and port (80 for http, 443 for https
// when none is given), closed at once. Blocks up to the time limit.
#pragma once

#include <chrono>
#include <string>

namespace tvlx::platform {

bool internet_check_connection(const std::string& url,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace tvlx::platform
