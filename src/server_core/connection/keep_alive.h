// Keep-alive: one thread per client sends a numbered keep-alive every 2 s on
// each connected route and closes a route whose tablet stops echoing.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

void tvlx_server_core_connection_manager_start_keep_alive_thread(const ClientContextPtr& context);
void tvlx_server_core_connection_manager_stop_keep_alive_thread(const ClientContextPtr& context);
int tvlx_server_core_connection_manager_send_keep_alive_packet_notification(const ClientContextPtr& context,
                                                                            uint16_t target_type);

// One check of a route: what the keep-alive thread does next.
enum class TvlxKeepAliveStep { send_next, send_retry, close_route };
// Pure: compares the numbers, updates the miss count.
TvlxKeepAliveStep tvlx_server_core_keep_alive_check(uint32_t seq_server, uint32_t seq_client, uint32_t& miss_count);
