/*
 * Watches a tablet's connected routes with one thread per tablet, by comparing the number of the
 * last keep-alive sent with the number held for the tablet's side. Equal numbers lead to the next
 * packet after a normal wait, and unequal ones to quicker retries until the route is closed. The
 * numbers, the miss count and the route's state are used under the route's state_lock, which is
 * released before anything is sent or stopped.
 */
#include "server_core/connection/keep_alive.h"

#include "common/log/logger.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "server_core/connection/client_target.h"
#include "server_core/core/sleep.h"

namespace {

// Wait after a check that found the numbers equal.
constexpr uint32_t kPeriodMs = 2000;
// Wait after a mismatch or after closing a route.
constexpr uint32_t kRetryMs = 200;
// Compared with "greater than", so a route gets five retries, not four, before it is closed.
constexpr uint32_t kMaxMisses = 4;

// One pass over a connected route; returns the wait it asks for, or 0 when
// the route is not connected.
uint32_t check_route(const ClientContextPtr& context, uint16_t target_type) {
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  TvlxKeepAliveStep step;
  {
    // The state and both numbers are read under one lock so that they belong together. The block
    // ends before the send below, which takes the same non-recursive mutex.
    boost::lock_guard<boost::mutex> guard(route.state_lock);
    if (route.state != TVLX_CLIENT_STATE_CONNECTED) return 0;
    const uint32_t server = route.keep_alive_seq_server, client = route.keep_alive_seq_client;
    step = tvlx_server_core_keep_alive_check(server, client, route.keep_alive_miss_count);
    if (step != TvlxKeepAliveStep::send_next)
      TVLX_LOG_AS("tvlx_server_core_proc_manager_keep_alive_thread", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                  target_type == TVLX_CLIENT_TARGET_TYPE_USB ? L"USB Keep alive seq is invalid - server [%u] and client [%u]"
                                                             : L"WIFI Keep alive seq is invalid - server [%u] and client [%u]",
                  server, client);
  }
  // Stopping the threads can take up to 1 s each, so it is done without the state lock. The state
  // changes last, once the sockets are closed.
  if (step == TvlxKeepAliveStep::close_route) {
    tvlx_server_core_client_stop_target_threads(route);
    tvlx_server_core_client_close_target_sockets(route);
    tvlx_server_core_client_set_target_state(route, TVLX_CLIENT_STATE_DISCONNECTED);
    return kRetryMs;
  }
  // The result needs no handling: the packet's number is raised before the send, so a packet that
  // did not go out shows up as a mismatch on the next pass.
  tvlx_server_core_connection_manager_send_keep_alive_packet_notification(context, target_type);
  return step == TvlxKeepAliveStep::send_next ? kPeriodMs : kRetryMs;
}

void keep_alive_thread(const ClientContextPtr& context) {
  TVLX_LOG_AS("tvlx_server_core_proc_manager_keep_alive_thread", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> client_id: %d",
              context->client_id);
  uint32_t wait_ms = kPeriodMs;
  try {
    for (;;) {
      boost::this_thread::interruption_point();
      for (uint16_t type : {TVLX_CLIENT_TARGET_TYPE_USB, TVLX_CLIENT_TARGET_TYPE_WIFI}) {
        const uint32_t asked = check_route(context, type);
        // Zero means the route is not connected and has no say, so the wait asked for earlier
        // stays in force.
        if (asked != 0) wait_ms = asked;
      }
      // Converts milliseconds to microseconds: 2000 becomes 2,000,000, well within 32 bits.
      thread_sleep_us(wait_ms * 1000);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG_AS("tvlx_server_core_proc_manager_keep_alive_thread", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"interrupted occurred");
  }
  TVLX_LOG_AS("tvlx_server_core_proc_manager_keep_alive_thread", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<==");
}

}  // namespace

// Decides one step from the two numbers and updates the miss count, which the caller must guard.
// With 10 sent and 9 held, mismatches one to five raise the count from 0 to 5 and ask for a retry,
// and the sixth finds 5 > 4 and closes the route. With one route connected, that is about 2000 + 5
// x 200 = 3000 ms after the first unanswered packet.
TvlxKeepAliveStep tvlx_server_core_keep_alive_check(uint32_t seq_server, uint32_t seq_client, uint32_t& miss_count) {
  if (seq_server == seq_client) {
    // One match clears all earlier misses, so only mismatches in a row can close a route.
    miss_count = 0;
    return TvlxKeepAliveStep::send_next;
  }
  if (miss_count > kMaxMisses) return TvlxKeepAliveStep::close_route;
  ++miss_count;
  return TvlxKeepAliveStep::send_retry;
}

// The lock is held while the thread is replaced, so two starts at once cannot leave two threads
// for one tablet. The lambda copies the context pointer, since the caller's reference may not last
// as long as the thread.
void tvlx_server_core_connection_manager_start_keep_alive_thread(const ClientContextPtr& context) {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==> client_id: %d", context->client_id);
  boost::lock_guard<boost::mutex> guard(context->keep_alive_lock);
  tvlx_server_core_worker_replace(context->keep_alive_thread, std::chrono::seconds(1),
                                  [context] { keep_alive_thread(context); });
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<==");
}

void tvlx_server_core_connection_manager_stop_keep_alive_thread(const ClientContextPtr& context) {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"==>");
  TvlxWorkerPtr thread;
  {
    boost::lock_guard<boost::mutex> guard(context->keep_alive_lock);
    // Taking the thread out under the lock gives it to one caller only, and a second stop finds
    // none. The wait of up to 1 s then happens without the lock.
    thread.swap(context->keep_alive_thread);
  }
  const std::string serial = tvlx_server_core_client_serial(*context);
  if (thread) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"stopping keep alive thread...on serial_number: %hs", serial.c_str());
    tvlx_server_core_worker_stop(thread, std::chrono::seconds(1));
  } else {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"no keep alive thread found...on serial_number: %hs", serial.c_str());
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"<==");
}

// Returns 0 once the send is accepted, -1 if there is no message or no connected route, or else
// the send's own error code. The message is freed here on each failure, but not after success,
// when the asynchronous send still needs it.
int tvlx_server_core_connection_manager_send_keep_alive_packet_notification(const ClientContextPtr& context,
                                                                            uint16_t target_type) {
  __TVLX_MESSAGE_HEADER* m = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_KEEP_ALIVE,
                                              TVLX_MESSAGE_TYPE_NOTIFICATION);
  if (m == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"keep_alive_packet(client %d) send failed. Alloc pakcet failed, lasterror : %d",
             context->client_id, 12);
    return -1;
  }
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_target(*context, target_type);
  if (route == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"keep_alive_packet(client %d) send failed. Has no connection", context->client_id);
    tvlx_message_free(m);
    return -1;
  }
  {
    boost::lock_guard<boost::mutex> guard(route->state_lock);
    if (route->state != TVLX_CLIENT_STATE_CONNECTED) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"keep_alive_packet(client %d) send failed. %ls not complete",
               context->client_id, target_type == TVLX_CLIENT_TARGET_TYPE_USB ? L"USB Connect" : L"Wifi Connect");
      tvlx_message_free(m);
      return -1;
    }
    // Raised before use, so the stored number is that of the newest packet. Retries raise it too,
    // so the tablet's number has to catch up with the latest one for the check to match.
    m->message_seqnum = ++route->keep_alive_seq_server;
  }
  const int ret = tvlx_server_core_socket_async_send(context, route->control_socket, m, sizeof(*m));
  if (ret != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"keep_alive_packet(client %d) send failed. error_code: %d ",
             context->client_id, ret);
    tvlx_message_free(m);
  }
  return ret;
}
