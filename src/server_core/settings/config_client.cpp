// The per-tablet sections of the settings.
#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <cstdio>
#include <map>

#include "common/text/text.h"
#include "server_core/settings/config_client.h"
#include "server_core/settings/config_manager.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"

namespace pt = boost::property_tree;

namespace {

constexpr char kDisplayName[] = "client_current_display_name";
constexpr char kDisplayScaling[] = "display_scaling";
constexpr char kFrameRate[] = "frame_rate";
constexpr char kRightClickDetectTime[] = "right_click_detect_time";
constexpr char kLastUsedResolution[] = "last_used_resolution";
constexpr size_t kMaxSectionChars = 127;
constexpr char kGlobalSection[] = "common";

// Settings of tablets whose uuid cannot name a section; kept for the run
// only. Under the settings lock.
std::map<std::u16string, pt::ptree> g_unsaved_sections;

// The uuid as a section name when it is plain letters, digits and dashes,
// so it cannot add a path level, a section or a line to the file.
std::optional<std::string> section_name(const std::u16string& uuid) {
  if (uuid.empty() || uuid.size() > kMaxSectionChars) return std::nullopt;
  std::string name;
  for (const char16_t c : uuid) {
    const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                    (c >= u'A' && c <= u'Z') || c == u'-';
    if (!ok) return std::nullopt;
    name += static_cast<char>(c);
  }
  // The file's own global section is not a tablet's.
  if (tvlx::text::ascii_lower(name) == kGlobalSection) return std::nullopt;
  return name;
}

pt::ptree::path_type section_path(const std::string& name) { return pt::ptree::path_type(name, '.'); }

// The tablet's section, or null when it has none and `create` is false.
pt::ptree* find_section_locked(const std::u16string& uuid, bool create) {
  if (const auto name = section_name(uuid)) {
    pt::ptree& config = GLOBAL_CONTEXT.config;
    if (auto child = config.get_child_optional(section_path(*name))) return &*child;
    return create ? &config.put_child(section_path(*name), pt::ptree()) : nullptr;
  }
  const auto it = g_unsaved_sections.find(uuid);
  if (it != g_unsaved_sections.end()) return &it->second;
  return create ? &g_unsaved_sections[uuid] : nullptr;
}

std::optional<long long> section_integer(const pt::ptree& section, const char* key) {
  const auto text = section.get_optional<std::string>(pt::ptree::path_type(key, '.'));
  if (!text) return std::nullopt;
  return tvlx_server_core_config_parse_integer(*text);
}

// Display names are kept as UTF-8 without control characters, so a name
// can never break a line of the file.
std::string display_name_value(const char16_t* field, size_t chars) {
  std::u16string name = tvlx::text::utf16_from_field(field, chars);
  std::erase_if(name, [](char16_t c) { return c < 0x20 || c == 0x7F; });
  return tvlx::text::utf16_to_utf8_lossy(name);
}


}  // namespace

bool tvlx_server_core_config_manager_get_client_info(const ClientContextPtr& context) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const pt::ptree* section = find_section_locked(tvlx_server_core_client_uuid(*context), false);
  bool found = false;
  if (section != nullptr) {
    const auto name = section->get_optional<std::string>(pt::ptree::path_type(kDisplayName, '.'));
    if (name && !name->empty()) {
      // Under the context's display lock: display workers read the name.
      const std::u16string text = tvlx::text::utf8_to_utf16_lossy(*name).substr(0, std::size(context->client_current_display_name) - 1);
      tvlx_server_core_client_set_current_display_name(*context, text.c_str());
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"client_current_display_name: %s", tvlx::text::wide(text).c_str());
      found = true;
    }
    if (const auto scaling = section_integer(*section, kDisplayScaling); scaling && *scaling >= 0 && *scaling <= 0xFFFF) {
      context->display_scaling = static_cast<uint16_t>(*scaling);
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"display_scaling: %d", context->display_scaling);
    }
    // A rate without a frame interval is ignored; the tablet keeps its current rate.
    if (const auto rate = section_integer(*section, kFrameRate); rate && tvlx_server_core_client_frame_rate_valid(*rate)) {
      if (context->frame_rate != *rate) context->frame_rate = static_cast<int16_t>(*rate);  // display workers read it
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"frame_rate: %d", context->frame_rate);
    }
    if (const auto time = section_integer(*section, kRightClickDetectTime);
        time && *time >= 0 && *time <= 0xFFFFFFFFll) {
      context->right_click_detect_time = static_cast<uint32_t>(*time);
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"right_click_detect_time: %d",
               context->right_click_detect_time);
    }
  }
  tvlx_server_core_client_set_frame_rate(*context, context->frame_rate);
  return found;
}

void tvlx_server_core_config_manager_set_client_info(const ClientContextPtr& context) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  pt::ptree* section = find_section_locked(tvlx_server_core_client_uuid(*context), true);
  const std::u16string name = tvlx_server_core_client_current_display_name(*context);
  section->put(pt::ptree::path_type(kDisplayName, '.'), display_name_value(name.c_str(), name.size() + 1));
  section->put(pt::ptree::path_type(kDisplayScaling, '.'), context->display_scaling);
  section->put(pt::ptree::path_type(kFrameRate, '.'), context->frame_rate);
  tvlx_server_core_config_save_locked();
}

void tvlx_server_core_config_manager_init_client_info(const ClientContextPtr& context) {
  const std::u16string uuid = tvlx_server_core_client_uuid(*context);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"init_client_info called, remove uuid : %s",
           tvlx::text::wide(uuid).c_str());
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const auto name = section_name(uuid);
  if (!name) {
    g_unsaved_sections.erase(uuid);
    return;
  }
  try {
    // The emptied node stays, written as a bare "uuid=" line.
    GLOBAL_CONTEXT.config.get_child(section_path(*name)).clear();
  } catch (const pt::ptree_error& e) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"failed to init client config, ec : %S", e.what());
    return;
  }
  tvlx_server_core_config_save_locked();
}

bool tvlx_server_core_config_manager_get_last_used_resolution(const ClientContextPtr& context,
                                                              int* width, int* height) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const pt::ptree* section = find_section_locked(tvlx_server_core_client_uuid(*context), false);
  if (section == nullptr) return false;
  const auto text = section->get_optional<std::string>(pt::ptree::path_type(kLastUsedResolution, '.'));
  if (!text) return false;
  // "%dx%d": each part that is a number is taken, in order; the first part
  // that is not ends the parse.
  const char* p = text->data();
  const char* end = p + text->size();
  int w = 0;
  auto first = std::from_chars(p, end, w);
  if (first.ec != std::errc()) return true;
  *width = w;
  if (first.ptr == end || *first.ptr != 'x') return true;
  int h = 0;
  if (std::from_chars(first.ptr + 1, end, h).ec == std::errc()) *height = h;
  return true;
}

void tvlx_server_core_config_manager_set_last_used_resolution(const ClientContextPtr& context,
                                                              int width, int height) {
  char text[32];
  std::snprintf(text, sizeof(text), "%dx%d", width, height);
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  pt::ptree* section = find_section_locked(tvlx_server_core_client_uuid(*context), true);
  section->put(pt::ptree::path_type(kLastUsedResolution, '.'), std::string(text));
  tvlx_server_core_config_save_locked();
}
