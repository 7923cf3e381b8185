// The update check's deployment settings. Each is an environment value,
// else a key of the [update] section of configuration.ini in the program's
// folder:
//   TVLX_UPDATE_INFO_URL            info_url            the built-in update-information address
//   TVLX_UPDATE_PUBLIC_KEY_FILE     public_key_file     PEM public key the installers are signed for
//   TVLX_UPDATE_MAX_BYTES           max_bytes           installer size cap (default 1 GiB)
//   TVLX_UPDATE_ALLOW_LOOPBACK_HTTP allow_loopback_http "1": plain http to the loopback host (tests)
//   TVLX_UPDATE_CA_FILE             ca_file             a CA bundle in place of the system's
// And COverrideConfig: "tavolinex_pc_program_update_info_url" of override.json
// beside the program replaces the built-in address.
#pragma once

#include <cstdint>
#include <string>

#include "agent/services/https_download.h"

namespace tvlx::agent {

struct UpdateSettings {
  std::string info_url;
  std::string public_key_pem;  // the key file's text; empty when unreadable
  uint64_t max_installer_bytes = 1ull << 30;
  DownloadLimits limits;       // for the information document
};

UpdateSettings update_settings();

// The update-information address, read once per process from override.json.
class COverrideConfig {
 public:
  COverrideConfig(const std::string& file_name, const std::string& built_in_address);
  const std::string& address() const { return address_; }
  bool overridden() const { return overridden_; }

 private:
  std::string address_;
  bool overridden_ = false;
};

}  // namespace tvlx::agent
