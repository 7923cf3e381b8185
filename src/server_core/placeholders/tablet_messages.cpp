/*
 * Logs the client id and value of each tablet message, then returns -1, so callers take their path
 * for a failed send.
 */
#include "server_core/connection/tablet_messages.h"

#include "common/log/logger.h"

// No tablet connection exists yet: every message to a tablet fails.

int tvlx_server_core_client_send_display_changed_notification(const ClientContextPtr& context,
                                                             int display_list_flag) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"stand-in: client_id: %d, flag: %d",
           context ? static_cast<int>(context->client_id) : -1, display_list_flag);
  return -1;
}

int tvlx_server_core_client_send_frame_rate_analytics(const ClientContextPtr& context,
                                                     const uint16_t* frame_rate) {
  // Both pointers may be null. A missing context is logged as -1 and a missing rate as 0, so a
  // logged 0 can mean either no value or a value of zero.
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"stand-in: client_id: %d, frame_rate: %d",
           context ? static_cast<int>(context->client_id) : -1, frame_rate ? *frame_rate : 0);
  return -1;
}

int tvlx_server_core_client_send_display_scaling_analytics(const ClientContextPtr& context,
                                                          const uint16_t* display_scaling) {
  // Null is handled as for the frame rate: -1 for the context, 0 for the scaling.
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"stand-in: client_id: %d, display_scaling: %d",
           context ? static_cast<int>(context->client_id) : -1,
           display_scaling ? *display_scaling : 0);
  return -1;
}
