// The connection manager's list of tablets, under its one list lock.
#pragma once

#include <cstddef>
#include <list>
#include <string>

#include "server_core/connection/client_context.h"

void tvlx_server_core_client_list_add(const ClientContextPtr& context);
// A copy of the list's entries, so callers walk it without holding the lock.
std::list<ClientContextPtr> tvlx_server_core_client_list_copy();
size_t tvlx_server_core_client_list_count();
ClientContextPtr tvlx_server_core_client_get_by_uuid(const std::u16string& uuid);
// Tablets whose USB route is between control-connected and connected.
int tvlx_server_core_client_get_connected_count();
