/*
 * Runs a client's USB or Wi-Fi route from connect to teardown. A control connect claims the route,
 * so that one thread at a time works on it, and picks a thread body from the client type and the
 * target type; the data connect may follow once the route is past connecting. A reset goes the
 * other way: state first, then workers, sockets and the identifying fields. The worker pointers
 * are exchanged under the route's thread_lock, and teardown waits for the workers only after
 * releasing it.
 */
#include "server_core/connection/client_target.h"

#include <cstring>

#include "common/device_presence/device_presence.h"
#include "common/log/logger.h"
#include "server_core/agent_link/agent_manager.h"
#include "server_core/connection/connect_threads.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"
#include "server_core/transport/adb/adb_connect.h"

void tvlx_server_core_client_stop_target_threads(__TVLX_CLIENT_TARGET& target) {
  TvlxWorkerPtr control, data;
  {
    // Both workers are detached in one locked step and stopped outside it. A worker that needs
    // thread_lock to finish would otherwise hold up its own stop, and a second caller now finds
    // the control worker already taken.
    boost::lock_guard<boost::mutex> guard(target.thread_lock);
    control.swap(target.control_thread);
    data = tvlx_server_core_request_slot_take_locked(target.data_slot);
  }
  tvlx_server_core_worker_stop(control, std::chrono::seconds(1));
  tvlx_server_core_worker_stop(data, std::chrono::seconds(1));
}

void tvlx_server_core_client_close_target_sockets(__TVLX_CLIENT_TARGET& target) {
  tvlx_server_core_socket_close(target.control_socket);
  tvlx_server_core_socket_close(target.data_socket);
}

void tvlx_server_core_client_reset_target(const ClientContextPtr& context, uint16_t target_type) {
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_target(*context, target_type);
  if (route == nullptr) return;
  // The state changes first, so lookups for a connected route pass this one by before its threads
  // and sockets go. The sockets come after the workers have been told to stop, to avoid closing
  // them under a worker still in use of them.
  tvlx_server_core_client_set_target_state(*route, TVLX_CLIENT_STATE_NONE);
  tvlx_server_core_client_stop_target_threads(*route);
  tvlx_server_core_client_close_target_sockets(*route);
  // Clearing the identifiers stops later searches by the old device id, serial or address from
  // finding this context. The client_type bits are not touched here; callers that retire a route
  // clear them themselves.
  if (target_type == TVLX_CLIENT_TARGET_TYPE_USB) {
    context->device_id = 0;
    context->product_id = 0;
    context->location_id = 0;
    tvlx_server_core_client_set_serial(*context, "");
  } else {
    context->service_address = 0;
  }
}

// Returns 0 when connecting is possible and 1 otherwise, so the result must not be read as a
// boolean yes. The in-memory checks come first, and the device checks, which can take time, run
// only if those pass.
int tvlx_server_core_client_check_connectable() {
  if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"agent_manager is not allocated");
    return 1;
  }
  // Read once, so that both comparisons and the log line use the same value even if the state
  // changes meanwhile.
  const uint16_t power = GLOBAL_CONTEXT.power_state;
  if (power == 1 || power == 4) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"power_state is %d, do not try connect to client", power);
    return 1;
  }
  if (DiagnosticHidDevice(0) != DIAGNOSTIC_STATE_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"client connectable check error - hid device not available");
    return 1;
  }
  if (DiagnosticDisplpayDevice(0) != DIAGNOSTIC_STATE_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"client connectable check error - virtual display device not available");
    return 1;
  }
  return 0;
}

namespace {

// Claims the route (1 or 6 -> 2, one step) and starts its control connect
// thread; a route claimed already, connected or being torn down is left as
// it is, so a connection just made is never replaced. The presence checks,
// which wait on the device tree, run on the new thread.
void start_control_connect(const ClientContextPtr& context, uint16_t target_type, bool check_connectable) {
  if (const auto m = tvlx_server_core_connection_manager(); m && m->agent_left) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"the agent has left, no connect: client_id=%d target_type=%d",
             context->client_id, target_type);
    return;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"create connect control port thread client_id=%d client_type=0x%x, target_type=%d",
           context->client_id, context->client_type.load(), target_type);
  // The type bit and the requested target must agree. A client with the usbmux and Wi-Fi bits gets
  // the Wi-Fi body for the Wi-Fi target, while a Wi-Fi-only client asked for USB gets none. usbmux
  // goes before adb if both bits are set. Choosing before the claim means a refusal has nothing to
  // undo.
  TvlxControlConnectBody body = nullptr;
  if ((context->client_type & TVLX_CLIENT_TYPE_USBMUX) && target_type == TVLX_CLIENT_TARGET_TYPE_USB)
    body = tvlx_server_core_client_try_connect_control_port_thread_by_usbmux;
  else if ((context->client_type & TVLX_CLIENT_TYPE_ADB) && target_type == TVLX_CLIENT_TARGET_TYPE_USB)
    body = tvlx_server_core_adb_connect_control_port_thread;
  else if ((context->client_type & TVLX_CLIENT_TYPE_WIFI) && target_type == TVLX_CLIENT_TARGET_TYPE_WIFI)
    body = tvlx_server_core_client_try_connect_control_port_thread_by_wifi;
  if (body == nullptr) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"do not create connect control port thread client_id=%d client_type=0x%x, target_type=%d",
             context->client_id, context->client_type.load(), target_type);
    return;
  }
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  uint32_t owner = 0;
  // The claim fills in owner and returns the state it replaced, 1 or 6. Both are needed to give
  // the route back; NONE means the claim was refused.
  const uint16_t from = tvlx_server_core_client_claim_route(route, owner);
  if (from == TVLX_CLIENT_STATE_NONE) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"route busy, client_id=%d target_type=%d state=%d", context->client_id,
             target_type, tvlx_server_core_client_get_target_state(route));
    return;
  }
  bool started = false;
  {
    boost::lock_guard<boost::mutex> guard(route.thread_lock);
    // Keeping the old pointer shows afterwards whether a new worker was put in place. While it is
    // held, a new worker cannot reuse the old one's address and pass for it.
    const TvlxWorkerPtr previous = route.control_thread;
    tvlx_server_core_worker_replace(route.control_thread, std::chrono::seconds(1),
                                    [context, target_type, body, owner, from, check_connectable] {
                                      // The thread holds its own reference to the context and
                                      // looks the route up again through it, so the route stays
                                      // valid even if the client leaves the list meanwhile.
                                      __TVLX_CLIENT_TARGET& r = *tvlx_server_core_client_target(*context, target_type);
                                      if (check_connectable && tvlx_server_core_client_check_connectable() != 0) {
                                        TVLX_LOG_AS("tvlx_server_core_client_create_connect_control_port_thread",
                                                    LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"do not ready connect control port");
                                        // Without this release the route would stay at 2, and
                                        // since claims accept only 1 or 6, later attempts would be
                                        // turned away as busy.
                                        tvlx_server_core_client_release_route(r, owner, from);
                                        return;
                                      }
                                      body(context, target_type, owner);
                                    });
    started = route.control_thread != previous;
  }
  // No thread exists to give the claim back in this case, so it is done here, with the same owner
  // and earlier state.
  if (!started) tvlx_server_core_client_release_route(route, owner, from);
}

}  // namespace

void tvlx_server_core_client_create_connect_control_port_thread(const ClientContextPtr& context, uint16_t target_type) {
  start_control_connect(context, target_type, true);
}

void tvlx_server_core_client_create_connect_control_port_thread_for_type(const ClientContextPtr& context,
                                                                         uint16_t target_type) {
  // Skips only the power and device checks; the agent-left test and the claim still apply.
  start_control_connect(context, target_type, false);
}

void tvlx_server_core_client_create_connect_data_port_thread_for_type(const ClientContextPtr& context,
                                                                      uint16_t target_type) {
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_target(*context, target_type);
  if (route == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Not supported target type : %d", target_type);
    return;
  }
  const uint16_t state = tvlx_server_core_client_get_target_state(*route);
  // The data connection needs the control connection first: a route at 2 is refused, one at 3 goes
  // on. Nothing is claimed here and the state stays as it is.
  if (state <= TVLX_CLIENT_STATE_CONNECTING) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"client state is not connected. read state : %d, state : %d", state,
             TVLX_CLIENT_STATE_CONNECTING);
    return;
  }
  // This choice must stay in step with the one in start_control_connect, so that both connections
  // of a route use the same transport.
  void (*body)(const ClientContextPtr&, uint16_t) = nullptr;
  if ((context->client_type & TVLX_CLIENT_TYPE_USBMUX) && target_type == TVLX_CLIENT_TARGET_TYPE_USB)
    body = tvlx_server_core_client_try_connect_data_port_thread_by_usbmux;
  else if ((context->client_type & TVLX_CLIENT_TYPE_ADB) && target_type == TVLX_CLIENT_TARGET_TYPE_USB)
    body = tvlx_server_core_adb_connect_data_port_thread;
  else if ((context->client_type & TVLX_CLIENT_TYPE_WIFI) && target_type == TVLX_CLIENT_TARGET_TYPE_WIFI)
    body = tvlx_server_core_client_try_connect_data_port_thread_by_wifi;
  if (body == nullptr) return;
  // One data connect thread per route: a newer request supersedes the one
  // being served and replaces one waiting.
  tvlx_server_core_request_slot_post(context, route->thread_lock, route->data_slot,
                                     [context, target_type, body] { body(context, target_type); }, true);
}

void tvlx_server_core_client_wait_key_exchange_timer_thread_stop(const ClientContextPtr& context) {
  TvlxWorkerPtr timer;
  {
    boost::lock_guard<boost::mutex> guard(context->key_exchange_lock);
    // Taken out under the lock but stopped outside it, so a timer thread that needs
    // key_exchange_lock can still finish.
    timer.swap(context->key_exchange_timer_thread);
  }
  tvlx_server_core_worker_stop(timer, std::chrono::milliseconds(1500));
}
