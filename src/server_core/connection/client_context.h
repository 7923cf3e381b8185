// The per-tablet client context: its two routes with their states, threads
// and sockets, the tablet's identity and records, and its settings kept in
// memory.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "common/messages/message_records.h"
#include "common/tablet_protocol/tablet_records.h"
#include "display_client/tvlx_idd_contract.h"
#include "server_core/connection/socket.h"
#include "server_core/connection/worker_threads.h"

enum : uint16_t {
  TVLX_CLIENT_TYPE_USBMUX = 0x1,
  TVLX_CLIENT_TYPE_ADB = 0x2,
  TVLX_CLIENT_TYPE_WIFI = 0x4,
};

enum __TVLX_CLIENT_TARGET_TYPE : uint16_t {
  TVLX_CLIENT_TARGET_TYPE_USB = 1,
  TVLX_CLIENT_TARGET_TYPE_WIFI = 2,
};

enum : uint16_t {
  TVLX_CLIENT_STATE_NONE = 0,
  TVLX_CLIENT_STATE_READY = 1,
  TVLX_CLIENT_STATE_CONNECTING = 2,
  TVLX_CLIENT_STATE_CONTROL_CONNECTED = 3,
  TVLX_CLIENT_STATE_KEY_EXCHANGED = 4,
  TVLX_CLIENT_STATE_CONNECTED = 5,
  TVLX_CLIENT_STATE_DISCONNECTED = 6,
};

// What the PC reads per connection: a header and at most 1004 body bytes.
struct TvlxReceiveBuffer {
  __TVLX_MESSAGE_HEADER header;
  uint8_t body[TVLX_TABLET_MAX_BODY];
};
static_assert(sizeof(TvlxReceiveBuffer) == 1024);

// One route of a tablet.
struct __TVLX_CLIENT_TARGET {
  uint16_t state = TVLX_CLIENT_STATE_NONE;  // under state_lock
  boost::mutex state_lock;                  // also guards the keep-alive numbers and the two below
  // The connect thread that holds the route while it is connecting: each
  // claim of the route draws a new number.
  uint32_t connect_owner = 0;
  // A broken connection's steps (threads stopped, sockets closed) have not
  // run yet: nothing may claim the route meanwhile.
  bool teardown_pending = false;
  uint32_t keep_alive_seq_server = 0;
  uint32_t keep_alive_seq_client = 0;
  uint32_t keep_alive_miss_count = 0;
  boost::mutex thread_lock;  // guards the control thread and the data slot
  TvlxWorkerPtr control_thread;
  TvlxRequestSlot data_slot;  // the data connect thread: a newer request 1 supersedes it
  TVLX_SOCKET control_socket;
  TVLX_SOCKET data_socket;
  TVLX_DATA_PORT_INFO data_port_info{};  // under thread_lock: request 1 writes it, the data thread reads it
  // I/O thread only.
  uint32_t read_delay_ms = 0;  // pause before the next control read
  TvlxReceiveBuffer control_buffer{};
  TvlxReceiveBuffer data_buffer{};
};

constexpr int16_t TVLX_DEFAULT_FRAME_RATE = 120;
// Rates above 1000 would make the frame interval (1000 / rate ms) zero.
constexpr int16_t TVLX_MAX_FRAME_RATE = 1000;

struct __TVLX_CLIENT_CONTEXT {
  uint32_t client_id = 0;
  // Routes the tablet has (USBMUX, ADB, WIFI bits): changed by attach,
  // detach and key exchange while other threads read it.
  std::atomic<uint16_t> client_type{0};
  // usbmux identity of the attached iPad, or the adb serial: read by any
  // thread, cleared by a route's reset. The serial is under identity_lock.
  std::atomic<uint32_t> device_id{0};
  std::atomic<uint32_t> product_id{0};
  std::atomic<uint32_t> location_id{0};
  boost::mutex identity_lock;
  char serial_number[256]{};
  __TVLX_CLIENT_TARGET usb_target;
  __TVLX_CLIENT_TARGET wifi_target;
  std::atomic<uint32_t> network_key{0};
  // Its Wi-Fi route completed a key exchange once: a tablet, not just an
  // address some host of the network announced.
  std::atomic<bool> wifi_paired{false};
  std::atomic<uint32_t> service_address{0};  // IPv4, host byte order
  uint32_t adb_forward_failed = 0;
  uint32_t adb_reconnect = 0;
  TVLX_CLIENT_INFO client_info{};
  TVLX_STYLUS_INFO stylus_info{};
  // The display the tablet shows and the tablet's frame timing: written by
  // the display workers, the agent's requests and the I/O thread, read by
  // the capture and by every pen and touch event. Under display_lock (see
  // the accessors below).
  boost::mutex display_lock;
  char16_t client_current_display_name[256]{};
  TVLX_DISPLAY_INFO current_display{};
  TVLX_CLIENT_FRAME_TIMING client_frame_timing{};
  // Single values, read without a lock: the agent's requests write them
  // while the I/O thread maps each pen and touch event and the capture reads
  // the rate.
  std::atomic<uint16_t> display_scaling{0};
  std::atomic<int16_t> frame_rate{TVLX_DEFAULT_FRAME_RATE};
  std::atomic<uint32_t> frame_interval{1000 / TVLX_DEFAULT_FRAME_RATE};
  std::atomic<uint32_t> frame_interval_us{(1000 / TVLX_DEFAULT_FRAME_RATE) * 1000};
  std::atomic<uint32_t> encode_mode{TVLX_ENCODE_MODE_MPEG4};
  boost::mutex send_lock;  // synchronous frame sends
  boost::mutex keep_alive_lock;
  TvlxWorkerPtr keep_alive_thread;  // under keep_alive_lock
  boost::mutex key_exchange_lock;   // guards the timer pointer and the flag
  TvlxWorkerPtr key_exchange_timer_thread;
  bool key_exchanged = false;
  TvlxWorkerPtr reconnect_thread;  // under the manager's reconnect lock
  // Start- and stop-display run off the I/O thread, one at a time, and
  // set-virtual-display likewise on a slot of its own; at most one request
  // of each slot waits (a newer one replaces it).
  boost::mutex display_request_lock;
  TvlxRequestSlot display_requests;          // under display_request_lock
  TvlxRequestSlot virtual_display_requests;  // under display_request_lock
  // What the current connection did to the settings file, under the
  // settings lock: the first uuid it wrote settings under, whether it made
  // that tablet's section (it may make one), and whether it completed a key
  // exchange (that section is then kept longest).
  std::u16string settings_uuid;
  bool settings_section_created = false;
  bool settings_key_exchanged = false;
  // The agent's touch-end notices (222), served one at a time.
  boost::mutex notice_lock;
  TvlxRequestSlot touch_end_notices;  // under notice_lock
  uint32_t right_click_detect_time = 1000;
  // The tablet's last virtual-display resolutions, to plug the monitor in again.
  TVLX_IDD_RESOLUTION_LIST virtual_display_resolutions{};
};

using ClientContextPtr = std::shared_ptr<__TVLX_CLIENT_CONTEXT>;

// A new context with the next client id of the connection manager.
ClientContextPtr tvlx_server_core_client_context_create();
// The client's uuid as text (up to its NUL).
std::u16string tvlx_server_core_client_uuid(const __TVLX_CLIENT_CONTEXT& context);
// The serial number as text, and its replacement (at most 255 characters kept).
std::string tvlx_server_core_client_serial(__TVLX_CLIENT_CONTEXT& context);
void tvlx_server_core_client_set_serial(__TVLX_CLIENT_CONTEXT& context, const std::string& serial);

// Copies the name (at most 255 UTF-16 characters, NUL-terminated). Setters
// never save: the caller saves the client's settings.
void tvlx_server_core_client_set_current_display_name(__TVLX_CLIENT_CONTEXT& context, const char16_t* name);
// The current display, its name and the frame timing, each read or written
// whole under the context's display lock.
TVLX_DISPLAY_INFO tvlx_server_core_client_current_display(__TVLX_CLIENT_CONTEXT& context);
void tvlx_server_core_client_set_current_display(__TVLX_CLIENT_CONTEXT& context, const TVLX_DISPLAY_INFO& display);
// Gives the current display this picture size (4 bytes a pixel) in one step
// under the lock, so a display set meanwhile keeps its other fields.
void tvlx_server_core_client_set_current_display_size(__TVLX_CLIENT_CONTEXT& context, uint32_t width, uint32_t height);
std::u16string tvlx_server_core_client_current_display_name(__TVLX_CLIENT_CONTEXT& context);
TVLX_CLIENT_FRAME_TIMING tvlx_server_core_client_frame_timing(__TVLX_CLIENT_CONTEXT& context);
void tvlx_server_core_client_set_frame_timing(__TVLX_CLIENT_CONTEXT& context, const TVLX_CLIENT_FRAME_TIMING& timing);
// Whether a frame interval exists for the rate: 1 to TVLX_MAX_FRAME_RATE.
bool tvlx_server_core_client_frame_rate_valid(long long frame_rate);
// Sets the frame rate and the two intervals derived from it; a rate that is
// not valid changes nothing.
void tvlx_server_core_client_set_frame_rate(__TVLX_CLIENT_CONTEXT& context, int16_t frame_rate);

// Route state, under the route's state lock. Setting any state also zeroes
// both keep-alive numbers.
uint16_t tvlx_server_core_client_get_target_state(__TVLX_CLIENT_TARGET& target);
void tvlx_server_core_client_set_target_state(__TVLX_CLIENT_TARGET& target, uint16_t state);
// Writes `state` only when the route is in `expected`; returns the state before.
uint16_t tvlx_server_core_client_compare_exchange_target_state(__TVLX_CLIENT_TARGET& target, uint16_t expected,
                                                               uint16_t state);
// Writes `state` when the route is in any of `expected`; 0 and no change for
// an empty list.
uint16_t tvlx_server_core_client_multi_compare_exchange_client_state(__TVLX_CLIENT_TARGET& target, size_t count,
                                                                     const uint16_t* expected, uint16_t state);
// Claims the route for a new control connect thread: 1 or 6 -> 2 in one
// step, refused while a broken connection's steps are pending. Returns the
// state it was claimed from (0: not claimed) and the claim's number in `owner`.
uint16_t tvlx_server_core_client_claim_route(__TVLX_CLIENT_TARGET& target, uint32_t& owner);
// Whether the route is still connecting under this claim.
bool tvlx_server_core_client_route_owned(__TVLX_CLIENT_TARGET& target, uint32_t owner);
// Writes `state` only while the route is still connecting under this claim.
bool tvlx_server_core_client_release_route(__TVLX_CLIENT_TARGET& target, uint32_t owner, uint16_t state);
// A broken control connection: 3, 4 or 5 -> 6, and in any state its steps
// pending (no claim) until tvlx_server_core_client_route_teardown_done.
// Returns the state before.
uint16_t tvlx_server_core_client_mark_route_broken(__TVLX_CLIENT_TARGET& target);
void tvlx_server_core_client_route_teardown_done(__TVLX_CLIENT_TARGET& target);
// The data port the tablet announced (request 1), under the route's thread lock.
TVLX_DATA_PORT_INFO tvlx_server_core_client_data_port_info(__TVLX_CLIENT_TARGET& target);
// Stores the announced port; returns the one before.
TVLX_DATA_PORT_INFO tvlx_server_core_client_set_data_port_info(__TVLX_CLIENT_TARGET& target, const TVLX_DATA_PORT_INFO& info);
// The route of a target type (1 USB, 2 Wi-Fi), else null.
__TVLX_CLIENT_TARGET* tvlx_server_core_client_target(__TVLX_CLIENT_CONTEXT& context, uint16_t target_type);
