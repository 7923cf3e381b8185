/*
 * Gives threads access to the shared state of a client context, taking the lock that belongs to a
 * field where it has one. A route's life runs under state_lock: a claim moves it to connecting and
 * draws an owner number, later steps of that connect attempt must show the number, and a broken
 * route refuses claims until its teardown is reported done. Serial number, display data and data
 * port have other locks, and no function here holds two of them at once. The frame rate and its
 * intervals are atomics.
 */
#include "server_core/connection/client_context.h"

#include <algorithm>
#include <cstring>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/core/global_context.h"

namespace {

// A record field read or written whole under its lock.
template <typename T>
T read_locked(boost::mutex& lock, const T& field) {
  boost::lock_guard<boost::mutex> guard(lock);
  // The copy is made before the guard lets go, so the caller gets a whole record; returning a
  // reference would let it be read outside the lock.
  return field;
}

template <typename T>
void write_locked(boost::mutex& lock, T& field, const T& value) {
  boost::lock_guard<boost::mutex> guard(lock);
  field = value;
}

}  // namespace

ClientContextPtr tvlx_server_core_client_context_create() {
  const auto m = tvlx_server_core_manager_load(GLOBAL_CONTEXT.connection_manager);
  auto context = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  // Without a connection manager the id stays 0.
  if (m) context->client_id = m->client_id_counter++;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"created client context id: %d", context->client_id);
  return context;
}

std::u16string tvlx_server_core_client_uuid(const __TVLX_CLIENT_CONTEXT& context) {
  return tvlx::text::utf16_from_field(context.client_info.client_uuid,
                                      128);  // characters of the packed field
}

std::string tvlx_server_core_client_serial(__TVLX_CLIENT_CONTEXT& context) {
  boost::lock_guard<boost::mutex> guard(context.identity_lock);
  const char* s = context.serial_number;
  // The search ends with the array, so a serial without a NUL gives all 256 bytes and nothing
  // beyond them is read.
  return std::string(s, std::find(s, s + sizeof(context.serial_number), '\0'));
}

void tvlx_server_core_client_set_serial(__TVLX_CLIENT_CONTEXT& context, const std::string& serial) {
  boost::lock_guard<boost::mutex> guard(context.identity_lock);
  // Clearing the whole field first removes the rest of a longer old serial, and copying at most
  // 255 bytes leaves the last one as the NUL.
  std::memset(context.serial_number, 0, sizeof(context.serial_number));
  std::memcpy(context.serial_number, serial.data(), std::min(serial.size(), sizeof(context.serial_number) - 1));
}

uint16_t tvlx_server_core_client_get_target_state(__TVLX_CLIENT_TARGET& target) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  return target.state;
}

void tvlx_server_core_client_set_target_state(__TVLX_CLIENT_TARGET& target, uint16_t state) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  target.state = state;
  target.keep_alive_seq_server = 0;
  target.keep_alive_seq_client = 0;
}

uint16_t tvlx_server_core_client_compare_exchange_target_state(__TVLX_CLIENT_TARGET& target, uint16_t expected,
                                                               uint16_t state) {
  return tvlx_server_core_client_multi_compare_exchange_client_state(target, 1, &expected, state);
}

uint16_t tvlx_server_core_client_multi_compare_exchange_client_state(__TVLX_CLIENT_TARGET& target, size_t count,
                                                                     const uint16_t* expected, uint16_t state) {
  if (count == 0 || expected == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"compares_num is 0 or compares buffer is null. invalid parameter");
    return 0;
  }
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  const uint16_t previous = target.state;
  // The caller learns whether the write happened by looking for the returned state in its own
  // list. With expected 3 and 4, a route in 4 is changed and 4 is returned; a route in 6 stays as
  // it is and 6 is returned.
  if (std::find(expected, expected + count, previous) != expected + count) {
    target.state = state;
    target.keep_alive_seq_server = 0;
    target.keep_alive_seq_client = 0;
  }
  return previous;
}

uint16_t tvlx_server_core_client_claim_route(__TVLX_CLIENT_TARGET& target, uint32_t& owner) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  const uint16_t previous = target.state;
  // A refusal returns 0, which no successful claim can return, and leaves owner untouched. A route
  // in state 6 with its teardown pending is refused; once the teardown is done the same call
  // returns 6 and the route is in 2.
  if ((previous != TVLX_CLIENT_STATE_READY && previous != TVLX_CLIENT_STATE_DISCONNECTED) || target.teardown_pending)
    return TVLX_CLIENT_STATE_NONE;
  target.state = TVLX_CLIENT_STATE_CONNECTING;
  target.keep_alive_seq_server = 0;
  target.keep_alive_seq_client = 0;
  // Drawn under the same lock as the state change. If the route is lost and claimed again, the
  // state is 2 both times, but the earlier thread holds 4, say, and the new one 5, so only the new
  // one still matches.
  owner = ++target.connect_owner;
  return previous;
}

bool tvlx_server_core_client_route_owned(__TVLX_CLIENT_TARGET& target, uint32_t owner) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  // The answer can be out of date as soon as the lock is released. To change the state on the
  // strength of it, use release_route, which tests and writes under one lock.
  return target.state == TVLX_CLIENT_STATE_CONNECTING && target.connect_owner == owner;
}

bool tvlx_server_core_client_release_route(__TVLX_CLIENT_TARGET& target, uint32_t owner, uint16_t state) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  if (target.state != TVLX_CLIENT_STATE_CONNECTING || target.connect_owner != owner) return false;
  target.state = state;
  target.keep_alive_seq_server = 0;
  target.keep_alive_seq_client = 0;
  return true;
}

uint16_t tvlx_server_core_client_mark_route_broken(__TVLX_CLIENT_TARGET& target) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  const uint16_t previous = target.state;
  // Only an established route moves to disconnected: 5 becomes 6, while 2 stays 2 and keeps its
  // owner. The returned state lets the caller tell these cases apart.
  if (previous >= TVLX_CLIENT_STATE_CONTROL_CONNECTED && previous <= TVLX_CLIENT_STATE_CONNECTED) {
    target.state = TVLX_CLIENT_STATE_DISCONNECTED;
    target.keep_alive_seq_server = 0;
    target.keep_alive_seq_client = 0;
  }
  // Whatever the state, the route's sockets are about to be closed: a claim
  // made before that would lose its fresh connection.
  target.teardown_pending = true;
  return previous;
}

void tvlx_server_core_client_route_teardown_done(__TVLX_CLIENT_TARGET& target) {
  boost::lock_guard<boost::mutex> guard(target.state_lock);
  // Call this only after the old threads are stopped and the sockets closed. The state is not
  // touched, so a route left in 6 can be claimed again; without this call every later claim is
  // refused.
  target.teardown_pending = false;
}

TVLX_DATA_PORT_INFO tvlx_server_core_client_data_port_info(__TVLX_CLIENT_TARGET& target) {
  return read_locked(target.thread_lock, target.data_port_info);
}

TVLX_DATA_PORT_INFO tvlx_server_core_client_set_data_port_info(__TVLX_CLIENT_TARGET& target, const TVLX_DATA_PORT_INFO& info) {
  boost::lock_guard<boost::mutex> guard(target.thread_lock);
  // Read and replaced under one lock, so of two announcements arriving together each gets the
  // value it really replaced.
  const TVLX_DATA_PORT_INFO previous = target.data_port_info;
  target.data_port_info = info;
  return previous;
}

__TVLX_CLIENT_TARGET* tvlx_server_core_client_target(__TVLX_CLIENT_CONTEXT& context, uint16_t target_type) {
  // The result points into the context, so the caller must keep the context alive while using it.
  if (target_type == TVLX_CLIENT_TARGET_TYPE_USB) return &context.usb_target;
  if (target_type == TVLX_CLIENT_TARGET_TYPE_WIFI) return &context.wifi_target;
  return nullptr;
}

void tvlx_server_core_client_set_current_display_name(__TVLX_CLIENT_CONTEXT& context, const char16_t* name) {
  auto& field = context.client_current_display_name;
  const std::u16string text = tvlx::text::utf16_from_field(name, std::size(field) - 1);
  boost::lock_guard<boost::mutex> guard(context.display_lock);
  // Without the fill, the tail of a longer old name would stay behind the new one. The text is cut
  // to one element less than the field, so a closing NUL remains.
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy(text.begin(), text.end(), field);
}

std::u16string tvlx_server_core_client_current_display_name(__TVLX_CLIENT_CONTEXT& context) {
  boost::lock_guard<boost::mutex> guard(context.display_lock);
  return tvlx::text::utf16_from_field(context.client_current_display_name, std::size(context.client_current_display_name));
}

TVLX_DISPLAY_INFO tvlx_server_core_client_current_display(__TVLX_CLIENT_CONTEXT& context) {
  return read_locked(context.display_lock, context.current_display);
}

void tvlx_server_core_client_set_current_display(__TVLX_CLIENT_CONTEXT& context, const TVLX_DISPLAY_INFO& display) {
  write_locked(context.display_lock, context.current_display, display);
}

void tvlx_server_core_client_set_current_display_size(__TVLX_CLIENT_CONTEXT& context, uint32_t width, uint32_t height) {
  boost::lock_guard<boost::mutex> guard(context.display_lock);
  TVLX_DISPLAY_INFO& d = context.current_display;
  d.width = d.aw = d.sw = width;
  d.height = d.ah = d.sh = height;
  d.pixelbytes = 4;
}

TVLX_CLIENT_FRAME_TIMING tvlx_server_core_client_frame_timing(__TVLX_CLIENT_CONTEXT& context) {
  return read_locked(context.display_lock, context.client_frame_timing);
}

void tvlx_server_core_client_set_frame_timing(__TVLX_CLIENT_CONTEXT& context, const TVLX_CLIENT_FRAME_TIMING& timing) {
  write_locked(context.display_lock, context.client_frame_timing, timing);
}

bool tvlx_server_core_client_frame_rate_valid(long long frame_rate) {
  // The wide parameter lets a value be tested before it is narrowed: 65656 is refused here, but
  // cut to 16 bits it would pass as 120.
  return frame_rate >= 1 && frame_rate <= TVLX_MAX_FRAME_RATE;
}

void tvlx_server_core_client_set_frame_rate(__TVLX_CLIENT_CONTEXT& context, int16_t frame_rate) {
  if (!tvlx_server_core_client_frame_rate_valid(frame_rate)) return;  // callers refuse it first
  // Rounded down to whole milliseconds: 60 gives 16. The check above rules out a division by zero,
  // and its upper limit of 1000 keeps the result at 1 or more.
  const uint32_t interval = 1000u / static_cast<uint32_t>(frame_rate);
  // A repeated handshake changes nothing workers read.
  if (context.frame_rate == frame_rate && context.frame_interval == interval) return;
  context.frame_rate = frame_rate;
  context.frame_interval = interval;
  // Derived from the rounded milliseconds so that both intervals agree: 16 gives 16000, not 16666.
  context.frame_interval_us = interval * 1000u;
}
