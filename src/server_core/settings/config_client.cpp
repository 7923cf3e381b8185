// The per-tablet sections of the settings.
#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <list>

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
// Set in the section of a tablet that completed a key exchange.
constexpr char kKeyExchanged[] = "key_exchanged";
constexpr size_t kMaxSectionChars = 127;
constexpr char kGlobalSection[] = "common";
// Tablets remembered in the file, and in memory for uuids that name no
// section: the most recently connected are kept. A section holds at most
// about 1 KB, so the file stays far below what start-up reads.
constexpr size_t kMaxTabletSections = 64;
constexpr size_t kMaxUnsavedSections = 64;

// Settings of tablets whose uuid cannot name a section; kept for the run
// only, the most recently used first. Under the settings lock.
std::list<std::pair<std::u16string, pt::ptree>> g_unsaved_sections;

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

bool is_tablet_node(const std::string& key) { return tvlx::text::ascii_lower(key) != kGlobalSection; }

bool key_exchanged_section(const pt::ptree& section) {
  return section.get_optional<std::string>(pt::ptree::path_type(kKeyExchanged, '.')) == std::string("1");
}

// Drops the least recently connected tablets' sections (the first in the
// file) past the bound, those of tablets that never completed a key exchange
// first; `kept` (the section just made) and the global section stay.
void trim_tablet_sections_locked(const pt::ptree* kept) {
  pt::ptree& config = GLOBAL_CONTEXT.config;
  size_t tablets = 0;
  for (const auto& [key, node] : config) tablets += is_tablet_node(key);
  for (const bool paired : {false, true}) {
    for (auto it = config.begin(); tablets > kMaxTabletSections && it != config.end();) {
      if (!is_tablet_node(it->first) || &it->second == kept || key_exchanged_section(it->second) != paired) {
        ++it;
        continue;
      }
      TVLX_LOG_AS("tvlx_server_core_config_manager", LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"settings of the least recently connected tablet dropped: %S", it->first.c_str());
      it = config.erase(it);
      --tablets;
    }
  }
}

// The same for the settings kept in memory (the most recent first).
void trim_unsaved_sections_locked() {
  for (const bool paired : {false, true}) {
    for (auto it = g_unsaved_sections.end(); g_unsaved_sections.size() > kMaxUnsavedSections &&
                                             it != std::next(g_unsaved_sections.begin());) {
      --it;
      if (key_exchanged_section(it->second) == paired) it = g_unsaved_sections.erase(it);
    }
  }
}

// The tablet's section, or null when it has none and `create` is false.
// `recent` marks the tablet as the most recently connected: its section
// moves to the end of the file, the last to be dropped.
pt::ptree* find_section_locked(const std::u16string& uuid, bool create, bool recent = false) {
  if (const auto name = section_name(uuid)) {
    pt::ptree& config = GLOBAL_CONTEXT.config;
    auto found = config.find(*name);
    if (found != config.not_found()) {
      auto it = config.to_iterator(found);
      if (recent && std::next(it) != config.end()) {
        pt::ptree section;
        section.swap(it->second);
        config.erase(it);
        return &config.push_back({*name, std::move(section)})->second;
      }
      return &it->second;
    }
    if (!create) return nullptr;
    pt::ptree* section = &config.push_back({*name, pt::ptree()})->second;
    trim_tablet_sections_locked(section);
    return section;
  }
  auto it = std::find_if(g_unsaved_sections.begin(), g_unsaved_sections.end(),
                         [&](const auto& entry) { return entry.first == uuid; });
  if (it != g_unsaved_sections.end()) {
    if (recent) g_unsaved_sections.splice(g_unsaved_sections.begin(), g_unsaved_sections, it);
    return &it->second;
  }
  if (!create) return nullptr;
  g_unsaved_sections.emplace_front(uuid, pt::ptree());
  trim_unsaved_sections_locked();
  return &g_unsaved_sections.front().second;
}

// The first uuid the context's connection names is its tablet's; with a
// completed key exchange that tablet's section is marked. True when the
// mark was put now (the file is to be saved).
bool note_connection_uuid_locked(__TVLX_CLIENT_CONTEXT& context, const std::u16string& uuid, pt::ptree* section) {
  if (context.settings_uuid.empty()) context.settings_uuid = uuid;
  if (!context.settings_key_exchanged || uuid != context.settings_uuid || section == nullptr ||
      key_exchanged_section(*section))
    return false;
  section->put(pt::ptree::path_type(kKeyExchanged, '.'), 1);
  return true;
}

// The section the context's connection writes its tablet's settings to, or
// null. A connection makes at most one section, so a peer that names uuid
// after uuid cannot push the other tablets' settings out; the section of a
// connection that completed a key exchange is marked to be kept longest.
pt::ptree* writable_section_locked(__TVLX_CLIENT_CONTEXT& context) {
  const std::u16string uuid = tvlx_server_core_client_uuid(context);
  pt::ptree* section = find_section_locked(uuid, false);
  if (section == nullptr) {
    if (context.settings_section_created) {
      TVLX_LOG_AS("tvlx_server_core_config_manager", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
                  L"settings of %s not kept: this connection made a tablet section already",
                  tvlx::text::wide(uuid).c_str());
      return nullptr;
    }
    section = find_section_locked(uuid, true);
    context.settings_section_created = true;
  }
  note_connection_uuid_locked(context, uuid, section);
  return section;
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
  // Read when a tablet connects: it becomes the most recently connected.
  const std::u16string uuid = tvlx_server_core_client_uuid(*context);
  pt::ptree* section = find_section_locked(uuid, false, true);
  if (note_connection_uuid_locked(*context, uuid, section)) tvlx_server_core_config_save_locked();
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
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"display_scaling: %d", context->display_scaling.load());
    }
    // A rate without a frame interval is ignored; the tablet keeps its current rate.
    if (const auto rate = section_integer(*section, kFrameRate); rate && tvlx_server_core_client_frame_rate_valid(*rate)) {
      tvlx_server_core_client_set_frame_rate(*context, static_cast<int16_t>(*rate));
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"frame_rate: %d", context->frame_rate.load());
    }
    if (const auto time = section_integer(*section, kRightClickDetectTime);
        time && *time >= 0 && *time <= 0xFFFFFFFFll) {
      context->right_click_detect_time = static_cast<uint32_t>(*time);
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"right_click_detect_time: %d",
               context->right_click_detect_time);
    }
  }
  tvlx_server_core_client_set_frame_rate(*context, context->frame_rate.load());
  return found;
}

void tvlx_server_core_config_manager_set_client_info(const ClientContextPtr& context) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  pt::ptree* section = writable_section_locked(*context);
  if (section == nullptr) return;
  const std::u16string name = tvlx_server_core_client_current_display_name(*context);
  section->put(pt::ptree::path_type(kDisplayName, '.'), display_name_value(name.c_str(), name.size() + 1));
  section->put(pt::ptree::path_type(kDisplayScaling, '.'), context->display_scaling.load());
  section->put(pt::ptree::path_type(kFrameRate, '.'), context->frame_rate.load());
  tvlx_server_core_config_save_locked();
}

void tvlx_server_core_config_manager_init_client_info(const ClientContextPtr& context) {
  const std::u16string uuid = tvlx_server_core_client_uuid(*context);
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"init_client_info called, remove uuid : %s",
           tvlx::text::wide(uuid).c_str());
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const auto name = section_name(uuid);
  if (!name) {
    std::erase_if(g_unsaved_sections, [&](const auto& entry) { return entry.first == uuid; });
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
  pt::ptree* section = writable_section_locked(*context);
  if (section == nullptr) return;
  section->put(pt::ptree::path_type(kLastUsedResolution, '.'), std::string(text));
  tvlx_server_core_config_save_locked();
}

void tvlx_server_core_config_manager_connection_started(const ClientContextPtr& context) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  context->settings_uuid.clear();
  context->settings_section_created = false;
  context->settings_key_exchanged = false;
}

void tvlx_server_core_config_manager_key_exchanged(const ClientContextPtr& context) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  context->settings_key_exchanged = true;
  // A tablet that named itself before its exchange: its section is marked now.
  if (context->settings_uuid.empty()) return;
  if (note_connection_uuid_locked(*context, context->settings_uuid, find_section_locked(context->settings_uuid, false)))
    tvlx_server_core_config_save_locked();
}
