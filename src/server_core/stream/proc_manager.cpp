/*
 * Keeps the shared display list and one capture worker per client id, and ties the two together. A
 * reported display change is compared with the stored list; a real change is stored and handed to
 * the display-changed worker, whose action stops the captures and tells the tablets. Workers live
 * in a map behind its own lock: they are started and entered under it, but taken out under it and
 * joined only after it is released. The display list has a separate lock, and readers work on
 * their own copy.
 */
#include "server_core/stream/proc_manager.h"

#include <cstring>
#include <map>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/display/display_configuration.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/tablet_messages.h"
#include "server_core/core/global_context.h"
#include "server_core/stream/display_changed_worker.h"
#include "server_core/stream/display_list.h"
#include "server_core/stream/display_resolution.h"
#include "server_core/stream/encoder_probe.h"
#include "server_core/stream/ffmpeg_encoder.h"

namespace {

void log_display_list(const TVLX_DISPLAY_LIST& list) {
  constexpr const char* kName = "tvlx_server_core_proc_manager_dump_display_list";
  TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
              L"display_info_count: %d, display_state: %d, topology_mode: %d, topology_path_count: %d",
              list.display_info_count, list.display_state, list.topology_mode, list.topology_path_count);
  // The count comes from the record itself, so it is capped before it is used as an index; the
  // line logged above still shows the raw value. The targets below are treated the same way.
  const int count = std::min<int>(list.display_info_count, TVLX_MAX_DISPLAYS);
  for (int i = 0; i < count; ++i) {
    const TVLX_DISPLAY_INFO& d = list.display_info[i];
    const std::wstring name = tvlx::text::utf16_to_wide(tvlx_display_info_name(d));
    // Taken by length rather than up to a terminator, and capped: a stated length of 300 reads 255
    // characters.
    const std::wstring desc =
        tvlx::text::utf16_to_wide(std::u16string(d.display_desc, std::min<uint32_t>(uint32_t{d.display_desc_length}, 255)));
    TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                L"index: %d, px: %d, py: %d, width: %d, height: %d, pixelbytes: %d, rotation: %d, aw: %d, ah: %d, "
                L"sw: %d, sh: %d, primary: %d, display_name: %s (%d), display_desc: %s (%d), virtual_display: %d",
                i, d.px, d.py, d.width, d.height, d.pixelbytes, d.rotation, d.aw, d.ah, d.sw, d.sh, d.primary,
                name.c_str(), d.display_name_length, desc.c_str(), d.display_desc_length, d.virtual_display);
    TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"target_info_count: %d", d.target_info_count);
    const int targets = std::min<int>(d.target_info_count, TVLX_MAX_DISPLAY_TARGETS);
    for (int t = 0; t < targets; ++t) {
      const TVLX_DISPLAY_TARGET_INFO& x = d.targets[t];
      TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL,
                  L"target_index: %d, scaling: %d, ouput_technology: 0x%08x, prefered_width: %d, preferred_height: "
                  L"%d, edid_manufacture_id: 0x%08x, edid_product_code_id: 0x%08x, device_name_flags: 0x%08x",
                  t, x.scaling, x.ouput_technology, x.prefered_width, x.preferred_height, x.edid_manufacture_id,
                  x.edid_product_code_id, x.device_name_flags);
    }
  }
}

// After the delay: every capture stops and every connected tablet hears of it.
// A tablet's start-display holds display_select_lock from reading the list
// to starting its capture, so it comes wholly before this (and its capture
// is stopped here) or wholly after (and reads the new list).
void display_changed_action(const TVLX_DISPLAY_LIST& /*list*/) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  // Stopped before the notification goes out, so a tablet that reacts to it does not meet a
  // capture of the old layout.
  tvlx_server_core_proc_manager_stop_all_capture_thread();
  tvlx_server_core_proc_manager_send_all_display_changed_notification();
}

// Capture threads by client id; a worker is joined outside this lock.
boost::mutex& capture_lock() {
  // Built on first use, which C++ makes thread-safe, so neither accessor depends on the order in
  // which globals are initialised.
  static boost::mutex lock;
  return lock;
}
std::map<uint32_t, std::shared_ptr<CaptureWorker>>& capture_workers() {
  static std::map<uint32_t, std::shared_ptr<CaptureWorker>> workers;
  return workers;
}

// Walks a copy of the client list, so nothing happens under the list lock.
template <typename Fn>
void for_each_connected_client(Fn fn) {
  if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) {
    TVLX_LOG_AS("tvlx_server_core_proc_manager", LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"connection_manager null");
    return;
  }
  for (const auto& client : tvlx_server_core_client_list_copy()) {
    // Either route is enough, and a client with both connected is still visited once.
    if (tvlx_server_core_client_get_target_state(client->usb_target) == TVLX_CLIENT_STATE_CONNECTED ||
        tvlx_server_core_client_get_target_state(client->wifi_target) == TVLX_CLIENT_STATE_CONNECTED) {
      fn(client);
    }
  }
}

}  // namespace

int tvlx_server_core_proc_manager_start() {
  tvlx_ffmpeg_start();
  // The probe's result is stored without a check: the start returns 0 even when no encode mode is
  // available.
  GLOBAL_CONTEXT.available_encode_modes = tvlx_server_core_proc_manager_probe_encode_modes();
  return 0;
}

void tvlx_server_core_proc_manager_stop() {
  // The display-changed thread goes first because its action stops captures and notifies tablets;
  // it has to be finished before the workers are collected below.
  tvlx_display_changed_worker_stop();
  tvlx_display_changed_worker_join();
  std::map<uint32_t, std::shared_ptr<CaptureWorker>> workers;
  {
    boost::lock_guard<boost::mutex> guard(capture_lock());
    // Swapping leaves the shared map empty, so a stop running at the same time finds nothing and
    // each worker taken here is joined once.
    workers.swap(capture_workers());
  }
  // Every worker is told to stop before the first join, so they wind down side by side instead of
  // one after another.
  for (auto& [id, worker] : workers) worker->stop();
  for (auto& [id, worker] : workers) worker->join();
}

bool tvlx_server_core_proc_manager_start_capture_thread(const ClientContextPtr& context, CaptureSettings settings,
                                                        std::shared_ptr<FrameSink> sink,
                                                        CaptureWorker::RouteFn connected) {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"==>");
  if (!context) return false;
  // The old worker is stopped and joined before the new one is made, so a plain restart does not
  // have two captures for one client. Two starts at the same moment can both get past this point;
  // the slot below settles that.
  tvlx_server_core_proc_manager_stop_capture_thread(context);
  auto worker = std::make_shared<CaptureWorker>(std::move(settings), std::move(sink), std::move(connected),
                                                [](const char16_t* code) {
                                                  tvlx_server_core_agent_send_error_alert_notification(code);
                                                });
  std::shared_ptr<CaptureWorker> raced;
  {
    // Started and entered as one step: a stop (or stop_all) that takes the
    // lock afterwards finds the running worker.
    boost::lock_guard<boost::mutex> guard(capture_lock());
    // A failed start leaves the map as it is. The previous capture is already gone by then, so the
    // client has none unless another start entered one meanwhile.
    if (!worker->start()) return false;
    // For a client not in the map this creates an empty slot, so `raced` is normally null.
    std::shared_ptr<CaptureWorker>& slot = capture_workers()[context->client_id];
    raced = std::move(slot);  // a start for the same client in the meantime
    slot = worker;
  }
  // The last to enter wins: if A and B start together and B takes the lock second, B finds A in
  // the slot and stops it here, after releasing the lock so that other clients are not held up by
  // the join.
  if (raced) {
    raced->stop();
    raced->join();
  }
  return true;
}

void tvlx_server_core_proc_manager_stop_capture_thread(const ClientContextPtr& context) {
  if (!context) return;
  std::shared_ptr<CaptureWorker> worker;
  {
    boost::lock_guard<boost::mutex> guard(capture_lock());
    auto found = capture_workers().find(context->client_id);
    if (found != capture_workers().end()) {
      // Taking the worker out under the lock makes this caller the one that joins it. A second
      // stop for the same client finds no entry and returns at once, without waiting for this
      // join.
      worker = found->second;
      capture_workers().erase(found);
    }
  }
  const std::wstring serial = tvlx::text::utf16_to_wide(tvlx_server_core_client_uuid(*context));
  if (!worker) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"no capture thread found...on serial_number: %s", serial.c_str());
    return;
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"stopping capture thread...on serial_number: %s", serial.c_str());
  // Joined outside the lock: the thread never needs it, but a start may.
  worker->stop();
  worker->join();
}

// A query that also tidies up: a worker that has ended is removed and joined, and the answer is
// then false. The join is done outside the lock, as in the other paths.
bool tvlx_server_core_proc_manager_has_capture_thread(const ClientContextPtr& context) {
  if (!context) return false;
  std::shared_ptr<CaptureWorker> ended;
  {
    boost::lock_guard<boost::mutex> guard(capture_lock());
    auto found = capture_workers().find(context->client_id);
    if (found == capture_workers().end()) return false;
    if (!found->second->ended()) return true;
    // A thread that stopped on its own is no capture: taken out, so the
    // tablet's next start-display starts a fresh one.
    ended = found->second;
    capture_workers().erase(found);
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"capture thread ended on its own, removed");
  ended->join();
  return false;
}

void tvlx_server_core_proc_manager_stop_all_capture_thread() {
  // Reaches clients with a connected route, and nobody when there is no connection manager. A
  // worker whose client has lost both routes stays in the map until that client's own stop or next
  // start, or the manager's stop.
  for_each_connected_client(tvlx_server_core_proc_manager_stop_capture_thread);
}

void tvlx_server_core_proc_manager_send_all_display_changed_notification() {
  if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) {
    TVLX_LOG_AS("tvlx_server_core_proc_manager", LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"connection_manager null");
    return;
  }
  for (const auto& client : tvlx_server_core_client_list_copy()) {
    // Read once so that both tests judge the same USB state. With two reads, a tablet going from
    // ready to connected in between could fail both and get neither the notification nor the
    // connect thread.
    const uint16_t usb = tvlx_server_core_client_get_target_state(client->usb_target);
    if (usb == TVLX_CLIENT_STATE_CONNECTED ||
        tvlx_server_core_client_get_target_state(client->wifi_target) == TVLX_CLIENT_STATE_CONNECTED) {
      tvlx_server_core_client_send_display_changed_notification(client, 0);
    } else if (usb == TVLX_CLIENT_STATE_READY) {
      // A USB tablet that waited for the displays is connected now.
      tvlx_server_core_client_create_connect_control_port_thread(client, TVLX_CLIENT_TARGET_TYPE_USB);
    }
  }
}

void tvlx_server_core_proc_manager_dump_display_list(const TVLX_DISPLAY_LIST& list) {
  // One lock covers the logging and the copy, so readers see either the old list or the whole new
  // one. The bytewise copy needs TVLX_DISPLAY_LIST to stay trivially copyable, and `list` must not
  // be the global list itself.
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_list_lock);
  log_display_list(list);
  std::memcpy(&GLOBAL_CONTEXT.display_list, &list, sizeof(list));
}

void tvlx_server_core_proc_manager_copy_display_list(TVLX_DISPLAY_LIST* out) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_list_lock);
  std::memcpy(out, &GLOBAL_CONTEXT.display_list, sizeof(*out));
}

// Returns 0 both for a handled change and for an unchanged list, and -1 when there is no
// connection manager or the list cannot be built; in that case the stored list stays as it was.
int tvlx_server_core_proc_manager_process_proc_display_changed_notification() {
  if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"connection manager is not vaild");
    return -1;
  }
  auto next = std::make_unique<TVLX_DISPLAY_LIST>();
  if (!tvlx_display_list_build(tvlx::platform::display_configuration(), *next)) return -1;
  auto current = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_proc_manager_copy_display_list(current.get());
  // An unchanged list ends here, so a report without a real difference does not interrupt running
  // captures.
  if (!tvlx_server_core_proc_manager_display_list_changed(*current, *next)) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"display list not changed, do not process further");
    return 0;
  }
  GLOBAL_CONTEXT.display_list_initialized = true;
  tvlx_server_core_proc_manager_store_last_used_resolution(*next);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"display list changed");
  // Stored before the worker is started: when the action notifies the tablets, the list they ask
  // for is already the new one.
  tvlx_server_core_proc_manager_dump_display_list(*next);
  tvlx_display_changed_worker_start(*next, display_changed_action);
  return 0;
}

void tvlx_server_core_connection_manager_get_display_list(const ClientContextPtr& context,
                                                          TVLX_DISPLAY_LIST* out, int flag) {
  // The selection is marked in the caller's copy, so the shared list does not carry one client's
  // choice over to another. Without a client the copy is returned as stored.
  tvlx_server_core_proc_manager_copy_display_list(out);
  if (!context) return;
  const std::u16string current = tvlx_server_core_client_current_display_name(*context);
  tvlx_display_list_mark_selected(*out, context->client_info.client_app_type, current, flag);
}

bool tvlx_server_core_proc_manager_get_display_info_local(const std::u16string& display_name, TVLX_DISPLAY_INFO* out) {
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  // The search runs on a private copy, so the list lock is not held during it. The name must match
  // exactly, the first match wins, and `out` is left untouched when nothing matches.
  tvlx_server_core_proc_manager_copy_display_list(list.get());
  const size_t count = std::min<size_t>(list->display_info_count, std::size(list->display_info));
  for (size_t i = 0; i < count; ++i) {
    if (tvlx_display_info_name(list->display_info[i]) != display_name) continue;
    *out = list->display_info[i];
    return true;
  }
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"display_name: %s not found",
           tvlx::text::utf16_to_wide(display_name).c_str());
  return false;
}
