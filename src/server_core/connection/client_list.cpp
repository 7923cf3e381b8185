#include "common/text/text.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/connection_manager.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"

namespace {
std::shared_ptr<__CONNECTION_MANAGER> manager() {
  return tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager);
}

bool usb_connected_for_count(uint16_t state) {
  return state >= TVLX_CLIENT_STATE_CONTROL_CONNECTED && state <= TVLX_CLIENT_STATE_CONNECTED;
}
}  // namespace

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
  return m->client_list;
}

size_t tvlx_server_core_client_list_count() {
  const auto m = manager();
  if (!m) return 0;
  boost::lock_guard<boost::mutex> guard(m->client_list_lock);
  return m->client_list.size();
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
    if (usb_connected_for_count(tvlx_server_core_client_get_target_state(c->usb_target))) ++count;
  }
  return count;
}

