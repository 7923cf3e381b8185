/*
 * Carries out the requests a tablet sends, each through a handler found by message id. Short
 * requests are worked and answered on the calling thread; start, stop and set-virtual-display copy
 * what they need out of the receive buffer and post the work to a slot of the client, which
 * answers later. The handlers share the client context: the client information stored by one
 * request decides which encode modes and which virtual display later ones get. Display starts and
 * stops are also serialised across clients by display_select_lock.
 */
#include "server_core/connection/tablet_requests.h"

#include <algorithm>
#include <cstring>

#include "common/log/logger.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "common/text/text.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/key_exchange.h"
#include "server_core/connection/tablet_messages.h"
#include "server_core/connection/worker_threads.h"
#include "server_core/core/global_context.h"
#include "server_core/core/sleep.h"
#include "server_core/devices/display_manager.h"
#include "server_core/devices/display_mapping.h"
#include "server_core/devices/hid_manager.h"
#include "server_core/settings/config_client.h"
#include "server_core/stream/display_list.h"
#include "server_core/stream/display_resolution.h"
#include "server_core/stream/proc_manager.h"
#include "server_core/stream/tablet_stream.h"

namespace {

// Field sizes of the packed records, in characters (std::size would bind a
// reference to a member that may sit unaligned).
constexpr size_t kStylusNameChars = 128;
constexpr size_t kUuidChars = 128;
constexpr size_t kNameChars = 256;

// Copies each 16-bit unit into one wchar_t without decoding, which is enough for the %ls log texts
// it is used for.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Returns the record by value, so a handler can keep it after the receive buffer is used again.
// The received length goes along with the bytes because the sender decides how long the body is.
template <typename T>
T body_of(const TvlxReceiveBuffer& m) {
  return tvlx_tablet_body_as<T>(m.body, m.header.message_length);
}

// The route answers to ids 2..5 go on: the client's connected route.
__TVLX_CLIENT_TARGET* connected_route(const ClientContextPtr& context, const wchar_t* no_connection) {
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_get_connected_target(*context);
  if (route == nullptr) TVLX_LOG_AS("tvlx_server_core_client_process_request_message", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET,
                                    no_connection);
  // May be null, so callers test it: the request has then been carried out, but no answer is sent.
  return route;
}

// Checks the protocol version, answers, and only then stores the data port and starts the
// connecting thread. On a version mismatch the tablet gets the error code, the body is not read
// and the route keeps its previous port information.
void connect_port(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t target_type,
                  const TvlxReceiveBuffer& m) {
  const uint32_t version = m.header.message_ver;
  uint32_t result = TVLX_RESULT_SUCCESS;
  // Only an equal version passes: one below the server's gives MOBILE_LOW, one above gives
  // MOBILE_HIGH.
  if (version < TVLX_PROTOCOL_VER) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_ERROR_MESSAGE_VER_MOBILE_LOW - protocol version mobile: %d, server: %d",
             version, TVLX_PROTOCOL_VER);
    result = TVLX_ERROR_MESSAGE_VER_MOBILE_LOW;
  } else if (version > TVLX_PROTOCOL_VER) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH - protocol version mobile: %d, server: %d",
             version, TVLX_PROTOCOL_VER);
    result = TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH;
  }
  // The answer is sent for a mismatch too; a failed send ends the request just as a mismatch does.
  if (tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_CONNECT_PORT, result, nullptr, 0,
                                          L"connect port response message send failed. error_cocde : %d ") != 0 ||
      result != TVLX_RESULT_SUCCESS)
    return;
  const TVLX_DATA_PORT_INFO info = body_of<TVLX_DATA_PORT_INFO>(m);
  // The setter hands back the values it replaced, which are used only for the trace log.
  const TVLX_DATA_PORT_INFO previous = tvlx_server_core_client_set_data_port_info(route, info);
  TVLX_LOG_AS("tvlx_server_core_client_update_data_port_info", LOG_LEVEL_TRACE, LOG_TYPE_SOCKET,
              L"prev data port info, Address : 0x%08x, connect_type : %d, port : %d", previous.address,
              previous.connect_type, previous.port);
  TVLX_LOG_AS("tvlx_server_core_client_update_data_port_info", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
              L"updated data port info, Address : 0x%08x, connect_type : %d, port : %d", info.address, info.connect_type,
              info.port);
  // Started last, so the new address and port are already on the route when the thread runs.
  tvlx_server_core_client_create_connect_data_port_thread_for_type(context, target_type);
}

void set_client_info(const ClientContextPtr& context, __TVLX_CLIENT_TARGET&, uint16_t, const TvlxReceiveBuffer& m) {
  // The update comes before the route lookup, so the information is stored even when there is no
  // connected route to answer on.
  tvlx_server_core_client_update_client_info(context, body_of<TVLX_CLIENT_INFO>(m));
  if (__TVLX_CLIENT_TARGET* route = connected_route(context, L"Has no connection."))
    tvlx_server_core_client_send_answer(context, *route, TVLX_MESSAGE_ID_SET_CLIENT_INFO, 0, nullptr, 0,
                                        L"set client info response message send failed. error_cocde: %d ");
}

void set_stylus_info(const ClientContextPtr& context, __TVLX_CLIENT_TARGET&, uint16_t, const TvlxReceiveBuffer& m) {
  TVLX_STYLUS_INFO info = body_of<TVLX_STYLUS_INFO>(m);
  // The names come from the tablet and may fill their arrays without a terminator, so both are
  // ended before the record is stored and logged.
  tvlx_tablet_field_terminate(info.name, kStylusNameChars);
  tvlx_tablet_field_terminate(info.manufacture_name, kStylusNameChars);
  context->stylus_info = info;
  // %f takes a double, so the value is converted before the log call.
  const double pressure = info.max_pressure;
  TVLX_LOG_AS("tvlx_server_core_client_process_set_stylus_info_message", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
              L"name %ls (%d)/ manufacture_name %ls (%d)/ max pressure %f / attribute : % 02x",
              wide(tvlx_tablet_field_text(info.name, kStylusNameChars)).c_str(), info.name_length,
              wide(tvlx_tablet_field_text(info.manufacture_name, kStylusNameChars)).c_str(),
              info.manufacture_name_length, pressure, info.attribute);
  if (__TVLX_CLIENT_TARGET* route = connected_route(context, L"Has no connection"))
    tvlx_server_core_client_send_answer(context, *route, TVLX_MESSAGE_ID_SET_STYLUS_INFO, 0, nullptr, 0,
                                        L"set stylus info response message send failed. error_cocde : %d ");
}

void stylus_boundary(const ClientContextPtr& context, __TVLX_CLIENT_TARGET&, uint16_t, const TvlxReceiveBuffer&) {
  // Starts at zero, so the answer has defined contents even if the call below fills in nothing.
  TVLX_STYLUS_BOUNDARY boundary{};
  const int result = tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(&boundary);
  // The bytes are copied as they lie, so the two records must agree in field order as well as in
  // size; the assertion checks the size at build time.
  static_assert(sizeof(boundary) == sizeof(TVLX_STYLUS_RANGE));
  TVLX_STYLUS_RANGE range{};
  std::memcpy(&range, &boundary, sizeof(range));
  // The result is cut to 16 bits before it is widened for the header: -1 goes out as 65535, not
  // 4294967295.
  if (__TVLX_CLIENT_TARGET* route = connected_route(context, L"Has no connection."))
    tvlx_server_core_client_send_answer(context, *route, TVLX_MESSAGE_ID_GET_STYLUS_BOUNDARY_INFO,
                                        static_cast<uint16_t>(result), &range, sizeof(range),
                                        L"get stylus boundary info response message send failed. error_cocde : %d ");
}

void touch_boundary(const ClientContextPtr& context, __TVLX_CLIENT_TARGET&, uint16_t, const TvlxReceiveBuffer&) {
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO boundary{};
  // As with the stylus, a failing call still leads to an answer: its code goes out cut to 16 bits,
  // next to whatever the boundary record then holds.
  const int result = tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary(&boundary);
  static_assert(sizeof(boundary) == sizeof(TVLX_TOUCH_RANGE));
  TVLX_TOUCH_RANGE range{};
  std::memcpy(&range, &boundary, sizeof(range));
  if (__TVLX_CLIENT_TARGET* route = connected_route(context, L"Has no connection"))
    tvlx_server_core_client_send_answer(context, *route, TVLX_MESSAGE_ID_GET_TOUCH_BOUNDARY_INFO,
                                        static_cast<uint16_t>(result), &range, sizeof(range),
                                        L"get touch boundary info response message send failed. error_cocde : %d ");
}

void display_list(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer&) {
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_connection_manager_get_display_list(context, list.get(), 0);
  // Set after the list is filled in, so the call above cannot overwrite it.
  list->display_state = 1;
  tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_GET_DISPLAY_LIST, 0, list.get(), sizeof(*list),
                                      L"resp_get_display_list send failed. error_code: %d ");
}

// Start- and stop-display take display_select_lock, which a stop holds while
// it joins a capture thread (and whose last frames go out through the I/O
// thread): they run off the I/O thread on the tablet's display slot, one at
// a time in the order they arrived; of those that arrive meanwhile only the
// newest waits, so a tablet's requests never pile up threads.
void run_display_request(const ClientContextPtr& context, std::function<void()> body) {
  // The final false lets a running request finish instead of interrupting it. If start A is
  // running while stop B waits and start C arrives, B is dropped unrun and C follows A.
  tvlx_server_core_request_slot_post(context, context->display_request_lock, context->display_requests, std::move(body),
                                     false);
}

// Runs on a worker and keeps display_select_lock to the end, so no other start or stop can come
// between choosing the display, preparing the encoder and starting capture.
void start_display_request(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, const std::u16string& name) {
  boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
  // While this client is being captured, a further start leaves its display, settings and encoder
  // as they are.
  if (tvlx_server_core_proc_manager_capture_running(context)) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"Capture thread already run");
    return;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"display_name: %ls", wide(name).c_str());
  TVLX_DISPLAY_INFO info{};
  // Looked up before anything is stored, so an unknown name leaves the client's current display
  // unchanged.
  if (!tvlx_server_core_proc_manager_get_display_info_local(name, &info)) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_SOCKET, L"tvlx_server_core_proc_manager_get_display_info_local failed.");
    return;
  }
  tvlx_server_core_client_set_current_display(*context, info);
  tvlx_server_core_client_set_current_display_name(*context, name.c_str());
  // The save is given only the context, so the display and its name have to be set there first.
  tvlx_server_core_config_manager_set_client_info(context);
  set_display_mapping_for_win8_or_greater(name, context->client_info.client_app_type);
  std::vector<uint8_t> extradata;
  uint32_t result = TVLX_RESULT_SUCCESS;
  // An encoder that is ready is reused and hands over its extradata. Otherwise one is created, and
  // the second call fetches the extradata the answer needs.
  if (!tvlx_server_core_proc_manager_encoder_ready(context, extradata)) {
    const int ret = tvlx_proc_manager_create_codec_context(context);
    if (ret < 0) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"tvlx_proc_manager_create_codec_context, ret: %d", ret);
      result = TVLX_ERROR_CREATE_CODEC_CONTEXT;
      // Makes the error answer carry a length of 0 with nothing behind it.
      extradata.clear();
    } else {
      tvlx_server_core_proc_manager_encoder_ready(context, extradata);
    }
  }
  // The body is a 4-byte length and then the extradata: 40 bytes of extradata give a body of 44,
  // and none gives 4 bytes holding 0.
  std::vector<uint8_t> body(sizeof(uint32_t) + extradata.size());
  const uint32_t n = static_cast<uint32_t>(extradata.size());
  std::memcpy(body.data(), &n, sizeof(n));
  if (n != 0) std::memcpy(body.data() + sizeof(n), extradata.data(), n);
  tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_START_DISPLAY, result, body.data(), body.size(),
                                      L"resp_start_display send failed. error_cocde: %d ");
  // Without an encoder there is nothing to feed, so the tablet gets only the error code. On
  // success the answer is queued before capture starts, which puts the extradata on its way before
  // the first frame is produced.
  if (result != TVLX_RESULT_SUCCESS) return;
  tvlx_server_core_proc_manager_start_tablet_capture(context);
  tvlx_server_core_agent_manager_send_display_changed_notification(context);
}

// The name is copied into a string here because the worker runs after the receive buffer may have
// been used again. Its limit is the body length in whole characters: 20 or 21 bytes both allow 10.
void start_display(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer& m) {
  // The name is read within the body that arrived, whatever its length field says.
  const std::u16string name = tvlx_tablet_field_text(m.body, m.header.message_length / sizeof(char16_t));
  __TVLX_CLIENT_TARGET* answer_route = &route;  // a member of the context the worker holds
  run_display_request(context,
                      [context, answer_route, name] { start_display_request(context, *answer_route, name); });
}

void stop_display(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer&) {
  __TVLX_CLIENT_TARGET* answer_route = &route;
  run_display_request(context, [context, answer_route] {
    boost::lock_guard<boost::mutex> guard(GLOBAL_CONTEXT.display_select_lock);
    // Stopped before the answer is sent, so the tablet hears back only after the stop call has
    // returned. The lock keeps a start from any client out meanwhile.
    tvlx_server_core_proc_manager_stop_capture_thread(context);
    tvlx_server_core_client_send_answer(context, *answer_route, TVLX_MESSAGE_ID_STOP_DISPLAY, 0, nullptr, 0,
                                        L"resp_stop_display send failed. error_cocde: %d ");
  });
}

void get_encode_mode(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer&) {
  // The modes are flags joined in one value. A client whose client_app_type is 0 is offered only
  // MPEG2 and MPEG4, any other what the server has available; the type is the one stored by the
  // set-client-info request.
  const TVLX_ENCODE_MODE modes{context->client_info.client_app_type != 0
                                   ? GLOBAL_CONTEXT.available_encode_modes
                                   : TVLX_ENCODE_MODE_MPEG2 | TVLX_ENCODE_MODE_MPEG4};
  tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_GET_ENCODE_MODE, 0, &modes, sizeof(modes),
                                      L"resp_get_encode_mode send failed. error_cocde: %d ");
}

void set_encode_mode(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer& m) {
  // Only the choice is recorded here; an encoder that already exists is not touched.
  context->encode_mode = body_of<TVLX_ENCODE_MODE>(m).encode_mode;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"encode_mode: %d", context->encode_mode.load());
  tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_SET_ENCODE_MODE, 0, nullptr, 0,
                                      L"resp_set_encode_mode send failed. error_cocde: %d ");
}

void get_virtual_display(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer&) {
  TVLX_VIRTUAL_DISPLAY_INFO info;
  // The record is sent whole, so whatever the call below does not set goes out as 0.
  std::memset(&info, 0, sizeof(info));
  const int result =
      tvlx_server_core_display_manager_get_virtual_display(context->client_info.client_app_type, &info.connect_state);
  // Here the result keeps all 32 bits, so -1 goes out as 4294967295, unlike in the boundary
  // answers.
  tvlx_server_core_client_send_answer(context, route, TVLX_MESSAGE_ID_GET_VIRTUAL_DISPLAY, static_cast<uint32_t>(result),
                                      &info, sizeof(info), L"resp_get_virtual_display send failed. error_cocde: %d ");
}

// The monitor just set becomes the tablet's display when it shows none, and
// takes the tablet's last used resolution (else its preferred one).
void select_virtual_display(const ClientContextPtr& context, const TVLX_VIRTUAL_DISPLAY_INFO& info, int last_width,
                            int last_height) {
  TVLX_DISPLAY_INFO display{};
  // With no virtual display to be found, the client's current display and its resolution stay as
  // they are.
  if (!tvlx_server_core_client_get_virtual_display_info_from_proc_manager(context, &display)) return;
  // A display the tablet already uses is not replaced; only an empty name is filled in and saved.
  if (tvlx_server_core_client_current_display_name(*context).empty()) {
    TVLX_LOG_AS("tvlx_server_core_client_process_set_virtual_display_request", LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
                L"current_display_name empty");
    tvlx_server_core_client_set_current_display_name(*context, tvlx_display_info_name(display).c_str());
    tvlx_server_core_config_manager_set_client_info(context);
  }
  // Only a virtual display with exactly one target is resized; one with two targets keeps its
  // resolution.
  if (display.target_info_count == 1 && display.virtual_display == 1)
    tvlx_server_core_client_change_virtual_display_resolution(context, display, info, last_width, last_height);
}

// On its own thread: it waits for the virtual monitor.
void set_virtual_display_thread(const ClientContextPtr& context, __TVLX_CLIENT_TARGET* route, TVLX_VIRTUAL_DISPLAY_INFO info) {
  // Sorting comes first because the next step takes entry 0 as the largest resolution, and the
  // request built further down keeps this order.
  tvlx_server_core_client_sort_virtual_display_resolutions(info);
  if (info.resolution_count >= 1) {
    tvlx_server_core_client_set_current_display_size(*context, info.resolutions[0].width, info.resolutions[0].height);
  } else {
    TVLX_LOG_AS("tvlx_server_core_get_preferred_resolution", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"resolution_count err : %d",
                info.resolution_count);
  }
  int last_width = 0, last_height = 0;
  // Read before the monitor is set, since select_virtual_display may save this client's settings
  // again. 0 x 0 stands for no stored resolution.
  if (!tvlx_server_core_config_manager_get_last_used_resolution(context, &last_width, &last_height))
    last_width = last_height = 0;
  const std::u16string current = tvlx_server_core_client_current_display_name(*context);
  std::vector<VirtualDisplayResolution> request;
  const uint32_t count = info.resolution_count;  // a packed field: copied before std::min takes a reference
  // The count comes from the tablet, so it is capped at the array size; a larger value would read
  // past the resolutions.
  for (uint32_t i = 0; i < std::min(count, TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS); ++i) {
    request.push_back({info.resolutions[i].width, info.resolutions[i].height, info.resolutions[i].preferred});
  }
  // 0 means the monitor was set; only then is there something to wait for and select.
  if (tvlx_server_core_display_manager_set_virtual_display(context->client_info.client_app_type, request, current,
                                                           &context->virtual_display_resolutions) == 0) {
    // Gives the new monitor a second to appear. If the lookup in select_virtual_display ran too
    // early it could miss it and return with nothing changed.
    tvlx_server_core_sleep_ms(1000);
    select_virtual_display(context, info, last_width, last_height);
  }
  tvlx_server_core_client_send_answer(context, *route, TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY, 0, nullptr, 0,
                                      L"resp_set_virtual_display send failed. error_cocde: %d ");
}

void set_virtual_display(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t, const TvlxReceiveBuffer& m) {
  const TVLX_VIRTUAL_DISPLAY_INFO info = body_of<TVLX_VIRTUAL_DISPLAY_INFO>(m);
  __TVLX_CLIENT_TARGET* r = &route;
  // This slot is separate from that of start and stop, though both use one lock. The lock covers
  // only the slots' bookkeeping, not the running work, so a monitor can be set while a start or
  // stop is under way.
  tvlx_server_core_request_slot_post(context, context->display_request_lock, context->virtual_display_requests,
                                     [context, r, info] { set_virtual_display_thread(context, r, info); }, false);
}

}  // namespace

// Handlers share one signature, which is why several leave parameters unnamed. A new request needs
// its case here, and the caller has to test for null before calling.
TvlxRequestHandler tvlx_server_core_client_request_handler(uint16_t id) {
  switch (id) {
    case TVLX_MESSAGE_ID_CONNECT_PORT: return connect_port;
    case TVLX_MESSAGE_ID_SET_CLIENT_INFO: return set_client_info;
    case TVLX_MESSAGE_ID_SET_STYLUS_INFO: return set_stylus_info;
    case TVLX_MESSAGE_ID_GET_STYLUS_BOUNDARY_INFO: return stylus_boundary;
    case TVLX_MESSAGE_ID_GET_TOUCH_BOUNDARY_INFO: return touch_boundary;
    case TVLX_MESSAGE_ID_GET_DISPLAY_LIST: return display_list;
    case TVLX_MESSAGE_ID_START_DISPLAY: return start_display;
    case TVLX_MESSAGE_ID_GET_ENCODE_MODE: return get_encode_mode;
    case TVLX_MESSAGE_ID_SET_ENCODE_MODE: return set_encode_mode;
    case TVLX_MESSAGE_ID_STOP_DISPLAY: return stop_display;
    case TVLX_MESSAGE_ID_GET_VIRTUAL_DISPLAY: return get_virtual_display;
    case TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY: return set_virtual_display;
    case TVLX_MESSAGE_ID_GET_NETWORK_KEY: return tvlx_server_core_client_process_key_exchange_request;
    default: return nullptr;
  }
}

void tvlx_server_core_client_update_client_info(const ClientContextPtr& context, const TVLX_CLIENT_INFO& record) {
  // Without a connection manager the call ends here and the client keeps its previous information.
  if (!tvlx_server_core_connection_manager()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"connection manager is not vaild.");
    return;
  }
  // The record is const, and ending the text fields writes into it, so that is done on a copy.
  TVLX_CLIENT_INFO info = record;
  tvlx_tablet_field_terminate(info.client_uuid, kUuidChars);
  tvlx_tablet_field_terminate(info.client_name, kNameChars);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET,
           L"client_app_type: %d, client_uuid: %ls, client_name: %ls, client_name_length: %d, Ip Address : %x",
           info.client_app_type, wide(tvlx_tablet_field_text(info.client_uuid, kUuidChars)).c_str(),
           wide(tvlx_tablet_field_text(info.client_name, kNameChars)).c_str(), info.client_name_length,
           info.ip_address);
  // Must come before the settings lookup, which gets nothing but the context and so has to find
  // the client's identity there.
  tvlx_server_core_client_set_client_info(*context, info);
  // When the lookup finds nothing for this client, it starts with a display scaling of 0 and is
  // saved at once, so that later lookups have an entry.
  if (!tvlx_server_core_config_manager_get_client_info(context)) {
    context->display_scaling = 0;
    tvlx_server_core_config_manager_set_client_info(context);
  }
}

void tvlx_server_core_client_sort_virtual_display_resolutions(TVLX_VIRTUAL_DISPLAY_INFO& info) {
  // The work is done on a local copy that is written back at the end, so the algorithms never hold
  // references into the packed record.
  TVLX_VIRTUAL_DISPLAY_RESOLUTION entries[TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS];
  std::memcpy(entries, info.resolutions, sizeof(entries));
  // Widest first, then tallest: 1280x1024, 1920x1080, 1920x1200 becomes 1920x1200, 1920x1080,
  // 1280x1024. The whole array is sorted, not just resolution_count entries, so slots of width 0
  // end up last.
  std::stable_sort(std::begin(entries), std::end(entries), [](const auto& a, const auto& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  // Both sides must be large enough: 1024x500 fails on its height although it sorts ahead of
  // 800x600. Large entries therefore need not sit together after the sort, and each candidate is
  // tested below.
  auto big = [](const TVLX_VIRTUAL_DISPLAY_RESOLUTION& r) { return r.width >= 800 && r.height >= 600; };
  // Finds the first marked entry in sorted order, so of several marked ones only the largest is
  // looked at. If none is marked, or that one is large enough, the marks stay as sent.
  auto* preferred = std::find_if(std::begin(entries), std::end(entries), [](const auto& r) { return r.preferred == 1; });
  if (preferred != std::end(entries) && !big(*preferred)) {
    preferred->preferred = 0;
    const uint32_t n = static_cast<uint32_t>(std::count_if(std::begin(entries), std::end(entries), big));
    if (n < info.resolution_count) {
      bool moved = false;
      // Walks from index n towards the front to find the smallest large entry. For 1920x1080,
      // 1280x800 and a preferred 640x480, n is 2: index 2 is too small, so index 1, 1280x800, gets
      // the mark. Stopping at 1 also keeps the unsigned index from wrapping below 0.
      for (uint32_t i = std::min<uint32_t>(n, TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS - 1); i >= 1 && !moved; --i) {
        if (big(entries[i])) {
          entries[i].preferred = 1;
          moved = true;
        }
      }
      // Entry 0 is not visited by the loop. It takes the mark when n is 1 and the large entry is
      // in front, and also when n is 0, whatever its size.
      if (!moved) entries[0].preferred = 1;
    } else {
      entries[1].preferred = 1;
    }
  }
  // Writes back order and marks together; resolution_count is left as it was received.
  std::memcpy(info.resolutions, entries, sizeof(entries));
}
