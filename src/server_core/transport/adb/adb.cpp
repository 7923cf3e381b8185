/*
 * Keeps the client list in step with the serials that adb reports. A worker polls adb in timed
 * passes, compares each successful answer with the list under client_list_lock, and then applies
 * the differences by adding or removing contexts, which also notifies the agent. Start and stop
 * share the worker handle under adb_enum_lock, and a restart stops the old worker before it starts
 * another.
 */
#include "server_core/transport/adb/adb.h"

#include <algorithm>

#include "common/adb/adb_output.h"
#include "common/log/logger.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/core/sleep.h"
#include "server_core/transport/adb/adb_commands.h"

namespace {

constexpr int kPasses = 10;
// The pause after a pass that found nothing: ten passes sleep 10 x 1000 ms in all, on top of the
// time the adb commands take.
constexpr int kPassMs = 1000;
// Failures on passes 1 to 3 only reach the log. If every pass fails, the alert goes out 7 times,
// on passes 4 to 10.
constexpr int kAlertFromPass = 4;
constexpr std::chrono::seconds kStopWait{3};

}  // namespace

void tvlx_server_core_adb_start_enum_thread(const ConnectionManagerPtr& manager) {
  if (!manager) return;
  boost::lock_guard<boost::mutex> guard(manager->adb_enum_lock);
  manager->adb_enum_thread = tvlx_server_core_worker_start([manager] { tvlx_server_core_adb_enum_thread(manager); });
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"adb device scan started");
}

void tvlx_server_core_adb_stop_enum_thread(const ConnectionManagerPtr& manager) {
  if (!manager) return;
  TvlxWorkerPtr thread;
  {
    boost::lock_guard<boost::mutex> guard(manager->adb_enum_lock);
    // The handle is taken out under the lock but waited for outside it, so a wait of up to 3 s
    // does not block other users of adb_enum_lock. A second stop finds an empty handle.
    thread.swap(manager->adb_enum_thread);
  }
  tvlx_server_core_worker_stop(thread, kStopWait);
}

void tvlx_server_core_adb_restart_enum_thread() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  tvlx_server_core_adb_stop_enum_thread(m);
  // Not after clean-up has begun: its own stop would miss this thread.
  if (m->amds_state == TVLX_AMDS_LINK_STOPPED) return;
  tvlx_server_core_adb_start_enum_thread(m);
}

void tvlx_server_core_adb_enum_thread(const ConnectionManagerPtr&) {
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"==>");
  try {
    for (int pass = 1; pass <= kPasses; ++pass) {
      boost::this_thread::interruption_point();
      std::vector<std::string> devices, added, removed;
      if (!tvlx_server_core_adb_enum_devices(devices)) {
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_ADB, L"tvlx_server_core_adb_enum_devices, fRet: %d", 0);
        if (pass >= kAlertFromPass) tvlx_server_core_agent_send_error_alert_notification(u"A0020003");
        tvlx_server_core_sleep_ms(kPassMs);
        continue;
      }
      // Checked again after the adb command, which can take seconds, so an interrupted worker does
      // not apply a diff.
      boost::this_thread::interruption_point();
      tvlx_server_core_adb_diff_devices(devices, added, removed);
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"device_list: %d, added_device: %d, removed_device: %d, enum_retry_count: %d",
               static_cast<int>(devices.size()), static_cast<int>(added.size()), static_cast<int>(removed.size()), pass);
      for (const auto& serial : added) tvlx_server_core_adb_add_device(serial);
      for (const auto& serial : removed) tvlx_server_core_adb_remove_device(serial);
      // The diff is applied before this test, so an empty list still removes contexts. One listed
      // device ends the scan even if it was already known.
      if (!devices.empty()) break;
      tvlx_server_core_sleep_ms(kPassMs);
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"interrupted occurred");
    return;
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_ADB, L"<==");
}

// With serials A and B listed, and clients A and C on adb alone and D on both adb and Wi-Fi, B is
// added, C is removed, and D stays although it is not listed.
void tvlx_server_core_adb_diff_devices(const std::vector<std::string>& devices, std::vector<std::string>& added,
                                       std::vector<std::string>& removed) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  std::vector<std::string> known;
  {
    boost::lock_guard<boost::mutex> guard(m->client_list_lock);
    for (const auto& c : m->client_list) {
      // A context without the adb bit does not count as known, so a tablet known only by Wi-Fi
      // still lands in `added` when adb lists it.
      if ((c->client_type & TVLX_CLIENT_TYPE_ADB) == 0) continue;
      std::string serial = tvlx_server_core_client_serial(*c);
      // A tablet that is also on Wi-Fi is never removed here.
      if (c->client_type == TVLX_CLIENT_TYPE_ADB &&
          std::find(devices.begin(), devices.end(), serial) == devices.end())
        removed.push_back(serial);
      known.push_back(std::move(serial));
    }
  }
  for (const auto& serial : devices)
    if (std::find(known.begin(), known.end(), serial) == known.end()) added.push_back(serial);
}

void tvlx_server_core_adb_add_device(const std::string& serial) {
  const auto m = tvlx_server_core_connection_manager();
  if (!m || !tvlx_adb_serial_valid(serial)) return;
  ClientContextPtr context = tvlx_server_core_client_context_create();
  context->client_type |= TVLX_CLIENT_TYPE_ADB;
  // State and serial are set before the context joins the list, so whoever finds it there sees
  // both.
  tvlx_server_core_client_set_target_state(context->usb_target, TVLX_CLIENT_STATE_READY);
  tvlx_server_core_client_set_serial(*context, serial);
  tvlx_server_core_client_list_add(context);
  // Read back after the add: the connect thread starts only if the route is still READY once the
  // context is listed.
  if (tvlx_server_core_client_get_target_state(context->usb_target) == TVLX_CLIENT_STATE_READY)
    tvlx_server_core_client_create_connect_control_port_thread(context, TVLX_CLIENT_TARGET_TYPE_USB);
  tvlx_server_core_agent_send_device_changed_notification();
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"device added, serial_number: %hs", serial.c_str());
}

bool tvlx_server_core_adb_remove_device(const std::string& serial) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"device removed, serial_number: %hs", serial.c_str());
  const ClientContextPtr context = tvlx_server_core_client_remove_by_device_serial(serial);
  if (!context) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_ADB, L"client_ctx not found");
    return false;
  }
  // The state is tested before the reset below, because the notification concerns the connection
  // as it was.
  if (tvlx_server_core_client_get_target_state(context->usb_target) == TVLX_CLIENT_STATE_CONNECTED)
    tvlx_server_core_agent_send_connect_status_notification(context, 2);
  tvlx_server_core_client_reset_target(context, TVLX_CLIENT_TARGET_TYPE_USB);
  // Only the adb bit is cleared, so a Wi-Fi bit survives. The complement is computed as int, hence
  // the cast back to 16 bits.
  context->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_ADB);
  tvlx_server_core_agent_send_device_changed_notification();
  return true;
}
