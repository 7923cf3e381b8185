/*
 * Collects the update check's settings into one struct and picks the update-information address.
 * update_settings reads each value through deployment_setting on every call and keeps the struct's
 * defaults where nothing usable is set. COverrideConfig does its only read in the constructor, so
 * a changed file shows up only in a new object.
 */
#include "agent/services/update_settings.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <sstream>

#include "platform/files/deployment_setting.h"
#include "platform/files/file_io.h"
#include "platform/files/module_path.h"

namespace tvlx::agent {
namespace {

constexpr size_t kMaxSettingFileBytes = 64 * 1024;

}  // namespace

UpdateSettings update_settings() {
  using tvlx::platform::deployment_setting;
  UpdateSettings s;
  s.info_url = deployment_setting("TVLX_UPDATE_INFO_URL", "update", "info_url");
  const std::string key_file = deployment_setting("TVLX_UPDATE_PUBLIC_KEY_FILE", "update", "public_key_file");
  if (!key_file.empty()) s.public_key_pem = tvlx::platform::read_file(key_file, kMaxSettingFileBytes).value_or("");
  const unsigned long long cap =
      std::strtoull(deployment_setting("TVLX_UPDATE_MAX_BYTES", "update", "max_bytes").c_str(), nullptr, 10);
  // An unset or non-numeric value parses to 0 and keeps the 1 GiB default; "1048576" sets the cap
  // to 1 MiB.
  if (cap > 0) s.max_installer_bytes = cap;
  s.limits.allow_loopback_http =
      deployment_setting("TVLX_UPDATE_ALLOW_LOOPBACK_HTTP", "update", "allow_loopback_http") == "1";
  s.limits.ca_file = deployment_setting("TVLX_UPDATE_CA_FILE", "update", "ca_file");
  return s;
}

COverrideConfig::COverrideConfig(const std::string& file_name, const std::string& built_in_address)
    : address_(built_in_address) {
  const std::string path = tvlx::platform::program_folder() + "/" + file_name;
  const auto text = tvlx::platform::read_file(path, kMaxSettingFileBytes);
  if (!text) return;
  try {
    boost::property_tree::ptree tree;
    std::istringstream in(*text);
    boost::property_tree::read_json(in, tree);
    // get throws when the key is missing, so overridden_ turns true only after an address was
    // really read.
    address_ = tree.get<std::string>("tavolinex_pc_program_update_info_url");
    overridden_ = true;
  } catch (const boost::property_tree::ptree_error&) {
    address_ = built_in_address;  // malformed, or without the key
  }
}

}  // namespace tvlx::agent
