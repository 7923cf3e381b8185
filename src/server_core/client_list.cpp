/*
 * Creates client contexts, keeps them in the connection manager's list, and reads or changes
 * single fields of a context. Functions that touch the list load the manager on each call and hold
 * client_list_lock while they use the list; without a manager they return an empty result or do
 * nothing. The list holds shared pointers, so a context handed out stays alive even if it later
 * leaves the list. Route states have a lock of their own, state_lock.
 */
#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "server_core/client_context.h"
#include "server_core/config_manager.h"
#include "server_core/core_log.h"
#include "server_core/global_context.h"

namespace {
std::shared_ptr<__CONNECTION_MANAGER> manager() {
  return tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager);
}

// Covers the states 3 to 5, so a route that is still connecting (2) or disconnected (6) is not
// counted.
bool usb_connected_for_count(uint16_t state) {
  return state >= TVLX_CLIENT_STATE_CONTROL_CONNECTED && state <= TVLX_CLIENT_STATE_CONNECTED;
}
}  // namespace

ClientContextPtr tvlx_server_core_client_context_create() {
  const auto m = manager();
  auto context = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  // Without a manager the context is still created and keeps its initial id.
  if (m) context->client_id = m->client_id_counter++;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"created client context id: %d", context->client_id);
  return context;
}

void tvlx_server_core_client_list_add(const ClientContextPtr& context) {
  const auto m = manager();
  if (!m || !context) return;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  m->client_list.push_back(context);
}

std::list<ClientContextPtr> tvlx_server_core_client_list_copy() {
  const auto m = manager();
  if (!m) return {};
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  // The copy is finished before the guard lets go, so callers can walk it without the lock.
  return m->client_list;
}

size_t tvlx_server_core_client_list_count() {
  const auto m = manager();
  if (!m) return 0;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  return m->client_list.size();
}

std::u16string tvlx_server_core_client_uuid(const __TVLX_CLIENT_CONTEXT& context) {
  return tvlx::text::utf16_from_field(context.client_info.client_uuid,
                                      std::size(context.client_info.client_uuid));
}

ClientContextPtr tvlx_server_core_client_get_by_uuid(const std::u16string& uuid) {
  const auto m = manager();
  if (!m) return {};
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  for (const auto& c : m->client_list) {
    if (tvlx_server_core_client_uuid(*c) == uuid) return c;
  }
  return {};
}

int tvlx_server_core_client_get_connected_count() {
  const auto m = manager();
  if (!m) return 0;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  int count = 0;
  for (const auto& c : m->client_list) {
    // state_lock is taken here inside client_list_lock; code that needs both must keep this order
    // to avoid a deadlock.
    if (usb_connected_for_count(tvlx_server_core_client_get_target_state(c->usb_target))) ++count;
  }
  return count;
}

uint16_t tvlx_server_core_client_get_target_state(__TVLX_CLIENT_TARGET& target) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  return target.state;
}

void tvlx_server_core_client_set_target_state(__TVLX_CLIENT_TARGET& target, uint16_t state) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  target.state = state;
}

void tvlx_server_core_client_set_current_display_name(const ClientContextPtr& context,
                                                      const char16_t* name) {
  auto& field = context->client_current_display_name;
  // One element less than the field, so the zero fill below leaves a closing NUL.
  const std::u16string text = tvlx::text::utf16_from_field(name, std::size(field) - 1);
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy(text.begin(), text.end(), field);
  tvlx_server_core_config_manager_set_client_info(context);
}

void tvlx_server_core_client_set_frame_rate(__TVLX_CLIENT_CONTEXT& context, int16_t frame_rate) {
  if (frame_rate < 1) return;  // no interval exists for it; callers refuse it first
  context.frame_rate = frame_rate;
  // Whole milliseconds, rounded down: 60 gives 16, and the microsecond value is then 16000.
  context.frame_interval = 1000u / static_cast<uint32_t>(frame_rate);
  context.frame_interval_us = context.frame_interval * 1000u;
}
