/*
 * Keeps one long-lived connection to the usbmux daemon open and turns its device events into USB
 * clients. A worker thread connects and sends Listen synchronously, then hands the socket to a
 * chain of asynchronous reads, header then payload, which feeds Attached and Detached events to
 * their handlers. A lost link drops the USB clients and starts the thread again, unless amds_state
 * says the link was stopped. The Connect exchange for a single device uses the same packet
 * functions on a socket of the caller's own. Replies are matched to requests by a tag drawn from
 * the manager's counter.
 */
#include "server_core/transport/usbmux/muxd.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>

#include "common/log/logger.h"
#include "common/usbmux/usbmux_plist.h"
#include "platform/net/tcp_listener_owner.h"
#include "platform/net/usbmux_address.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/connection/client_list.h"
#include "server_core/connection/client_target.h"
#include "server_core/core/sleep.h"

#ifndef TVLX_BUNDLE_ID
// A build may define its own id. The same one goes into the Listen and the Connect payloads.
#define TVLX_BUNDLE_ID "com.halvorn.tavolinex"
#endif

namespace {

constexpr size_t kParsedPayload = 1024;  // the reader parses at most this much of an event

void amds_connect_thread(ConnectionManagerPtr m);
void read_message(const ConnectionManagerPtr& m);

// Gives the address for log lines: the host alone for TCP, or the path with "unix:" in front when
// a Unix socket is configured.
std::string address_text(const tvlx::platform::UsbmuxAddress& a) {
  return a.unix_path.empty() ? a.host : "unix:" + a.unix_path;
}

// Off the I/O thread: the link's loss resets routes, which waits for threads.
void on_link_lost(const ConnectionManagerPtr& m) {
  // A read that fails after the link was stopped must not bring it back to life, so the state is
  // checked before LOST overwrites it.
  if (m->amds_state == TVLX_AMDS_LINK_STOPPED) return;
  m->amds_state = TVLX_AMDS_LINK_LOST;
  // The order matters: the USB clients go first, because after a new Listen the daemon announces
  // again the devices that are still plugged in, and the duplicate check in the attached handler
  // could turn them away while the old clients are listed.
  tvlx_server_core_worker_start([m] {
    tvlx_server_core_client_list_remove_usb_clients();
    TVLX_LOG_AS("tvlx_server_core_muxd_on_read_message", LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"amds socket cleanup");
    tvlx_server_core_socket_cleanup(m->amds_socket);
    tvlx_server_core_muxd_start_amds_connect_thread(m);
  });
}

// Ends one round of the read chain. It is called by the payload read, or directly by
// on_read_header when a message has no payload.
void on_read_message(const ConnectionManagerPtr& m, const boost::system::error_code& ec) {
  if (ec) {
    TVLX_LOG_AS("tvlx_server_core_muxd_on_read_message", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"error code : %d (%hs)",
                ec.value(), ec.message().c_str());
    on_link_lost(m);
    return;
  }
  TVLX_LOG_AS("tvlx_server_core_muxd_on_read_message", LOG_LEVEL_TRACE, LOG_TYPE_USBMUX, L"message type: %d ",
              m->amds_header.message_type);
  if (m->amds_header.message_type == TVLX_USBMUX_TYPE_PLIST) {
    // The whole payload has been read off the socket by now, and only the parsing is capped: of a
    // 1500-byte event the first 1024 bytes are parsed, while the stream still stands at the next
    // header.
    const size_t parsed = std::min(m->amds_payload.size(), kParsedPayload);
    tvlx_server_core_muxd_msg_plist_handler(m->amds_payload.data(), parsed);
  } else {
    TVLX_LOG_AS("tvlx_server_core_muxd_on_read_message", LOG_LEVEL_WARN, LOG_TYPE_USBMUX,
                L"not supported message type : %d", m->amds_header.message_type);
  }
  // Reading goes on after an unsupported type or an event that could not be parsed, since the
  // header's length has already carried the stream past that message.
  read_message(m);
}

void on_read_header(const ConnectionManagerPtr& m, const boost::system::error_code& ec) {
  if (ec) {
    TVLX_LOG_AS("tvlx_server_core_muxd_on_read_header", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX,
                L"usbmux_on_read_message_header error_code: %d (%hs)", ec.value(), ec.message().c_str());
    on_link_lost(m);
    return;
  }
  // A length outside 16..64 KiB cannot be framed: the link is treated as lost.
  if (!tvlx_usbmux_header_acceptable(m->amds_header)) {
    TVLX_LOG_AS("tvlx_server_core_muxd_on_read_header", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX,
                L"usbmux_on_read_message_header error_code: %d (%hs)", -1, "length out of range");
    on_link_lost(m);
    return;
  }
  // The length counts the header too, so a length of 516 with the 16-byte header leaves 500 bytes
  // to read. The acceptance check above must come first: a length below the header size would wrap
  // around in this subtraction. Resizing the buffer is possible here because no read into it is
  // pending.
  m->amds_payload.assign(m->amds_header.length - sizeof(TVLX_USBMUX_HEADER), 0);
  // A message of exactly the header's size has nothing left to read, so it is passed on at once as
  // a success.
  if (m->amds_payload.empty()) {
    on_read_message(m, {});
    return;
  }
  tvlx_server_core_socket_async_read(m, m->amds_socket, m->amds_payload.data(), m->amds_payload.size(),
                                     [m](const boost::system::error_code& e, size_t) { on_read_message(m, e); });
}

// Starts one round of the chain. The manager's single header and payload buffers are reused for
// each message, so one chain at a time may run on the link.
void read_message(const ConnectionManagerPtr& m) {
  if (!m->amds_socket.open) {
    TVLX_LOG_AS("tvlx_server_core_muxd_read_message", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"socket is not opened.");
    return;
  }
  tvlx_server_core_socket_async_read(m, m->amds_socket, &m->amds_header, sizeof(m->amds_header),
                                     [m](const boost::system::error_code& e, size_t) { on_read_header(m, e); });
}

// Body of the connect thread. It ends in one of three ways: the link is listening and the
// asynchronous reads take over, the connection failed and a timer will start a new thread, or it
// was interrupted. A refused Listen is instead retried within the same thread.
void amds_connect_thread(ConnectionManagerPtr m) {
  TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_TRACE, LOG_TYPE_USBMUX, L"==>");
  try {
    for (;;) {
      // Lets a stop request end the thread between attempts, which matters for the Listen retries
      // that loop back here.
      boost::this_thread::interruption_point();
      boost::system::error_code ec;
      if (tvlx_server_core_muxd_connect(m->amds_socket, ec) != 0) {
        const uint32_t code = static_cast<uint32_t>(ec.value());
        // Silences repeats of the same error. If code 111 comes back on each retry, it is logged
        // until the offline notification has been sent once; from then on the stored code matches
        // and the retries are quiet. A different code is logged again.
        if (code != m->amds_last_failure.load()) {
          const auto a = tvlx::platform::usbmux_address();
          TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX,
                      L"connect error, address: %hs, port:%d, ec: %d (%hs)", address_text(a).c_str(), a.port,
                      ec.value(), ec.message().c_str());
          TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX,
                      L"amds connect failed; assume apple service is not started");
          TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_INFO, LOG_TYPE_USBMUX,
                      L"Note. if same error occurred on muxd_connect, will not print logs");
          // The code is kept only once the agent has the news: the first
          // attempt comes before the agent link is up at start-up.
          if (tvlx_server_core_agent_send_amds_state_notification(TVLX_AMDS_STATE_OFFLINE) == 0)
            m->amds_last_failure = code;
        }
        // Retry in 5 s from a timer; the restart itself runs off the I/O thread.
        boost::asio::post(m->io_context, [m] {
          // The timer is set from the I/O thread by way of post, as an asio timer must not be used
          // from several threads at once.
          m->amds_reconnect_timer->expires_after(std::chrono::seconds(5));
          m->amds_reconnect_timer->async_wait([m](const boost::system::error_code& e) {
            // An error here means that the wait was cancelled. The state is checked as well,
            // because the link may have been stopped during the five seconds.
            if (e || m->amds_state == TVLX_AMDS_LINK_STOPPED) return;
            tvlx_server_core_worker_start([m] { tvlx_server_core_muxd_start_amds_connect_thread(m); });
          });
        });
        // Leaving the thread rather than sleeping in it means that the restart, which first stops
        // the old thread, does not have to wait out the delay.
        break;
      }
      // A connection was made, so the next failure counts as news even if its code is the same as
      // before.
      m->amds_last_failure = 0;
      if (tvlx_server_core_muxd_send_listen_cmd(m) != 0) {
        TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_ERROR, LOG_TYPE_USBMUX,
                    L"amds listen_cmd failed. retry connect step");
        // The daemon was reached but Listen did not succeed. The next attempt needs a fresh
        // connection, since a half-finished exchange may have left unread bytes on this one.
        tvlx_server_core_socket_close(m->amds_socket);
        m->amds_state = TVLX_AMDS_LINK_NOT_LISTENING;
        tvlx_server_core_sleep_ms(3000);
        continue;
      }
      TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"amds connect success");
      // Set before the first read is started: a read that fails at once sets LOST from the I/O
      // thread, and a later LISTENING would overwrite that. Reading starts only after the Listen
      // reply was taken synchronously, so two readers never compete for it.
      m->amds_state = TVLX_AMDS_LINK_LISTENING;
      read_message(m);
      break;
    }
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_TRACE, LOG_TYPE_USBMUX, L"interrupted occurred");
  }
  TVLX_LOG_AS("tvlx_server_core_muxd_amds_connect_thread", LOG_LEVEL_TRACE, LOG_TYPE_USBMUX, L"<==");
}

// Checks a Listen or Connect reply; "" when it is a Result of this tag.
const wchar_t* reply_problem(int received, const TVLX_USBMUX_HEADER& h, uint32_t tag, bool has_number) {
  // The order of the checks counts: after a failed receive the header may not hold a reply at all,
  // so its fields are looked at only afterwards. A missing Number is reported as "tag", together
  // with a wrong tag.
  if (received < 0) return L"receive";
  if (h.length < sizeof(TVLX_USBMUX_HEADER)) return L"short";
  if (h.message_type != TVLX_USBMUX_TYPE_RESULT) return L"type";
  if (h.tag != tag || !has_number) return L"tag";
  return L"";
}

}  // namespace

void tvlx_server_core_muxd_start() {
  const auto m = tvlx_server_core_connection_manager();
  if (!m) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"connection manager is not initialized.");
    return;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"usbmux link start");
  tvlx_server_core_muxd_start_amds_connect_thread(m);
}

void tvlx_server_core_muxd_start_amds_connect_thread(const ConnectionManagerPtr& m) {
  if (!m) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"connection manager is not initialized.");
    return;
  }
  if (m->amds_state == TVLX_AMDS_LINK_STOPPED) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_USBMUX, L"connection manager is not available");
    return;
  }
  // The retry timer, a lost link and the initial start can all come here. The lock makes them take
  // turns, so that each one stops the thread of the one before instead of leaving two threads on
  // the same socket.
  boost::lock_guard<boost::mutex> guard(m->amds_lock);
  // The old thread is stopped before the clean-up because it works on the same socket.
  tvlx_server_core_worker_stop(m->amds_connect_thread, std::chrono::milliseconds(1500));
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"amds socket cleanup");
  tvlx_server_core_socket_cleanup(m->amds_socket);
  if (m->amds_state == TVLX_AMDS_LINK_STOPPED) return;  // clean-up began meanwhile
  m->amds_state = TVLX_AMDS_LINK_CONNECTING;
  m->amds_connect_thread = tvlx_server_core_worker_start([m] { amds_connect_thread(m); });
}

// Stops the thread and cleans up the socket but leaves amds_state alone. Only the STOPPED state
// keeps the retry timer and on_link_lost from starting the link again, so a caller that wants it
// to stay down must have set that state.
void tvlx_server_core_muxd_stop_amds_connect_thread(const ConnectionManagerPtr& m) {
  if (!m) return;
  boost::lock_guard<boost::mutex> guard(m->amds_lock);
  tvlx_server_core_worker_stop(m->amds_connect_thread, std::chrono::milliseconds(1500));
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"amds socket cleanup");
  tvlx_server_core_socket_cleanup(m->amds_socket);
}

uint16_t tvlx_server_core_muxd_get_amds_state() {
  const auto m = tvlx_server_core_connection_manager();
  // Online means that Listen was accepted. While connecting, after a loss or without a manager the
  // answer is offline.
  return m && m->amds_state == TVLX_AMDS_LINK_LISTENING ? TVLX_AMDS_STATE_ONLINE : TVLX_AMDS_STATE_OFFLINE;
}

int tvlx_server_core_muxd_connect(TVLX_SOCKET& socket, boost::system::error_code& ec) {
  const auto a = tvlx::platform::usbmux_address();
  TvlxStreamEndpoint endpoint;
  if (!a.unix_path.empty()) {
    endpoint = TvlxStreamEndpoint(boost::asio::local::stream_protocol::endpoint(a.unix_path));
  } else if (!tvlx_server_core_socket_tcp_endpoint(a.host, a.port, endpoint)) {
    ec = boost::asio::error::invalid_argument;
    return 2;
  }
  if (tvlx_server_core_socket_connect_endpoint(socket, endpoint, std::chrono::seconds(10), ec) != 0) return 2;
  // A loopback port is open to every local user: a daemon there is talked to
  // only when this user or root owns it (it would see the tablets' keys and
  // could send input into this session).
  boost::system::error_code parse;
  const auto host = boost::asio::ip::make_address(a.host, parse);
  if (a.unix_path.empty() && !parse && host.is_loopback() && !tvlx::platform::loopback_tcp_listener_trusted(a.port)) {
    tvlx_server_core_socket_close(socket);
    ec = boost::asio::error::access_denied;
    return 2;
  }
  return 0;
}

// The connect thread of the link calls tvlx_server_core_muxd_connect directly instead, so that it
// can keep repeated errors out of the log.
int tvlx_server_core_muxd_connect_with_options(TVLX_SOCKET& socket) {
  boost::system::error_code ec;
  if (tvlx_server_core_muxd_connect(socket, ec) == 0) return 0;
  const auto a = tvlx::platform::usbmux_address();
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"connect error, address: %hs, port:%d, ec: %d (%hs)",
           address_text(a).c_str(), a.port, ec.value(), ec.message().c_str());
  return 2;
}

int tvlx_server_core_muxd_send_packet(TVLX_SOCKET& socket, uint32_t message_type, uint32_t tag, const void* payload,
                                      size_t size) {
  if (!socket.open) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"socket is not opened");
    return -1;
  }
  const auto packet = tvlx_usbmux_encode(message_type, tag, payload, size);
  // An empty buffer from the encoder counts as a failure before anything is sent.
  if (packet.empty() || tvlx_server_core_socket_send(socket, packet.data(), sizeof(TVLX_USBMUX_HEADER)) !=
                            static_cast<int>(sizeof(TVLX_USBMUX_HEADER))) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"send usbmux header failed. write size not equal mux header size.");
    return -1;
  }
  const size_t rest = packet.size() - sizeof(TVLX_USBMUX_HEADER);
  // If this part fails, the header has already gone out and the daemon expects the rest, so the
  // socket cannot be used for another packet.
  if (rest != 0 &&
      tvlx_server_core_socket_send(socket, packet.data() + sizeof(TVLX_USBMUX_HEADER), rest) != static_cast<int>(rest)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"send whole message payload failed.");
    return -1;
  }
  return 0;
}

int tvlx_server_core_muxd_receive_packet(TVLX_SOCKET& socket, TVLX_USBMUX_HEADER& header, int64_t& number) {
  if (!socket.open) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"socket is not opened");
    return -1;
  }
  if (tvlx_server_core_socket_receive(socket, &header, sizeof(header)) != static_cast<int>(sizeof(header))) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive usbmux header failed. receive size not equal mux header size.");
    return -1;
  }
  if (!tvlx_usbmux_header_acceptable(header)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"payload allocation failed.");
    return -1;
  }
  std::vector<uint8_t> payload(header.length - sizeof(header));
  if (!payload.empty() &&
      tvlx_server_core_socket_receive(socket, payload.data(), payload.size()) != static_cast<int>(payload.size())) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"received data is not enough usbmux whole message");
    return -1;
  }
  if (header.message_type != TVLX_USBMUX_TYPE_PLIST) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"not support USBMUX message id : %d ", header.message_type);
    // The payload has been consumed, but `number` is left untouched. The callers set it to -1
    // beforehand, so reply_problem rejects such a reply by its type or by the missing number.
    return 0;
  }
  if (payload.empty()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"plist message type must have payload.");
    return -1;
  }
  Plist::dictionary_type dict;
  std::string error;
  if (!tvlx_usbmux_parse(payload.data(), payload.size(), dict, error)) {
    TVLX_LOG(LOG_LEVEL_CRITICAL, LOG_TYPE_USBMUX, L"exception %hs", error.c_str());
    return -1;
  }
  try {
    std::string type;
    if (!tvlx_usbmux_find_string(dict, "MessageType", type)) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"MessageType is not contain");
      return -1;
    }
    if (type != "Result") {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"not support USBMUX MessageType. type : %hs ", type.c_str());
      return -1;
    }
    if (!tvlx_usbmux_find_integer(dict, "Number", number)) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"dict dosen't have 'Number' field ");
      return -1;
    }
  } catch (const boost::bad_any_cast& e) {
    TVLX_LOG(LOG_LEVEL_CRITICAL, LOG_TYPE_USBMUX, L"exception %hs", e.what());
    return -1;
  }
  // Hands a plist Result back in the form that reply_problem checks: the type becomes RESULT and
  // the length is not below the header size. The tag stays as received, for the comparison with
  // the one sent.
  header.length = 20;
  header.message_type = TVLX_USBMUX_TYPE_RESULT;
  return 0;
}

int tvlx_server_core_muxd_send_listen_cmd(const ConnectionManagerPtr& m) {
  // The daemon repeats the request's tag in its reply: a Listen sent with tag 7 is accepted only
  // by a Result with tag 7.
  const uint32_t tag = m->usbmux_tag++;
  const auto payload = tvlx_usbmux_listen_payload(TVLX_BUNDLE_ID);
  const int sent = tvlx_server_core_muxd_send_packet(m->amds_socket, TVLX_USBMUX_TYPE_PLIST, tag, payload.data(),
                                                     payload.size());
  if (sent != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"usbmux_send_packet failed. error_code : %d", sent);
    return -1;
  }
  TVLX_USBMUX_HEADER h{};
  // Minus one stands for "no Number received", so it must be set before the receive.
  int64_t number = -1;
  const int received = tvlx_server_core_muxd_receive_packet(m->amds_socket, h, number);
  const std::wstring problem = reply_problem(received, h, tag, number != -1);
  if (problem == L"receive") TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"usbmux_receive packet failed.");
  else if (problem == L"short") TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive bytes less than usbmux header");
  else if (problem == L"type")
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive USBMUX messageType is not expected. type : %d ", h.message_type);
  else if (problem == L"tag")
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"tag is not match. (sent:%d, receive:%d) or receive value is null ", tag,
             h.tag);
  if (!problem.empty()) return -1;
  if (number != TVLX_USBMUX_RESULT_OK) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive result failed. result : %d ", static_cast<int>(number));
    return -1;
  }
  TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_USBMUX, L"receive result succeed.(listen success)");
  return 0;
}

int tvlx_server_core_muxd_send_connect_cmd(const ClientContextPtr& context, TVLX_SOCKET& socket, uint16_t port,
                                           int64_t& number) {
  // Set first, so that a caller sees -1 and not an old result when the exchange fails before a
  // Number arrives.
  number = -1;
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return -1;
  const uint32_t tag = m->usbmux_tag++;
  const int id = static_cast<int>(context->client_id);
  const auto payload = tvlx_usbmux_connect_payload(TVLX_BUNDLE_ID, context->device_id, port);
  const int sent = tvlx_server_core_muxd_send_packet(socket, TVLX_USBMUX_TYPE_PLIST, tag, payload.data(), payload.size());
  if (sent != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"usbmux_send_packet(client_id: %d) failed. error_code : %d", id, sent);
    return -1;
  }
  TVLX_USBMUX_HEADER h{};
  const int received = tvlx_server_core_muxd_receive_packet(socket, h, number);
  const std::wstring problem = reply_problem(received, h, tag, number != -1);
  if (problem == L"receive") TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"usbmux_receive packet(client_id: %d) failed.", id);
  else if (problem == L"short")
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive bytes less than usbmux header(client_id: %d)", id);
  else if (problem == L"type")
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive USBMUX messageType is not expected. type : %d, client_id: %d",
             h.message_type, id);
  else if (problem == L"tag")
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX,
             L"tag is not match. (sent:%d, receive:%d) or receive value is null. client_id: %d", tag, h.tag, id);
  if (!problem.empty()) return -1;
  switch (number) {
    case TVLX_USBMUX_RESULT_OK:
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"receive result succeed.(connect success) client_id: %d", id);
      return 0;
    // Not logged here, unlike the other refusals; the caller still gets the 3 in `number` and can
    // turn it into text with tvlx_server_core_muxd_connect_result_text.
    case TVLX_USBMUX_RESULT_CONNECTION_REFUSED:
      return -1;
    case TVLX_USBMUX_RESULT_BAD_DEVICE:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive result failed. (device not exist.) client_id: %d", id);
      return -1;
    case TVLX_USBMUX_RESULT_DEVICE_NOT_WORKING:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive result failed. (device not working.) client_id: %d", id);
      return -1;
    case TVLX_USBMUX_RESULT_USB_FATAL:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive result failed. (usb device fatal error.) client_id: %d", id);
      return -1;
    default:
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"receive result failed. result : %d, client_id: %d",
               static_cast<int>(number), id);
      return -1;
  }
}

std::wstring tvlx_server_core_muxd_connect_result_text(int64_t number) {
  switch (number) {
    case TVLX_USBMUX_RESULT_OK: return L"receive result succeed.(connect success)";
    case TVLX_USBMUX_RESULT_BAD_DEVICE: return L"receive result failed. (device not exist.)";
    case TVLX_USBMUX_RESULT_CONNECTION_REFUSED:
      return L"receive result failed. (connection refused) probably mobile app is not running.";
    case TVLX_USBMUX_RESULT_DEVICE_NOT_WORKING: return L"receive result failed. (device not working.)";
    case TVLX_USBMUX_RESULT_USB_FATAL: return L"receive result failed. (usb device fatal error.)";
    // This also takes the -1 of an exchange that brought no Number, and the text then ends in
    // "result : -1".
    default: {
      // Each caller gets its own text (no shared buffer).
      wchar_t text[255];
      swprintf(text, 255, L"receive result failed (assume, network error). result : %d ", static_cast<int>(number));
      return text;
    }
  }
}

// Problems are only logged and not returned, so one bad event does not end the read chain. The try
// block also covers the two device handlers, where a plist field of an unexpected type can throw.
void tvlx_server_core_muxd_msg_plist_handler(const uint8_t* payload, size_t size) {
  Plist::dictionary_type dict;
  std::string error;
  if (!tvlx_usbmux_parse(payload, size, dict, error)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"exception occurred %hs", error.c_str());
    return;
  }
  try {
    std::string type;
    if (!tvlx_usbmux_find_string(dict, "MessageType", type)) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"MessageType is not contain.");
    } else if (type == "Attached") {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"receive usbmux device attached.");
      tvlx_server_core_device_attached_handler(dict);
    } else if (type == "Detached") {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"receive usbmux device detached.");
      tvlx_server_core_device_detached_handler(dict);
    } else {
      TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_USBMUX, L"unknown message id(type): %hs", type.c_str());
    }
  } catch (const boost::bad_any_cast& e) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"exception occurred %hs", e.what());
  }
}

void tvlx_server_core_device_attached_handler(const Plist::dictionary_type& event) {
  if (tvlx_server_core_client_same_device_exists(event)) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"do not proceed on the same device");
    return;
  }
  const auto m = tvlx_server_core_connection_manager();
  if (!m) return;
  ClientContextPtr context = tvlx_server_core_client_context_create();
  const Plist::dictionary_type* props = tvlx_usbmux_find_dictionary(event, "Properties");
  if (props == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"Device properties not contained.");
    return;
  }
  const int code = tvlx_server_core_client_usb_info_init(*context, props);
  if (code != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"tvlx_server_core_client_usb_info_init failed. error_code : %d", code);
    return;
  }
  context->client_type |= TVLX_CLIENT_TYPE_USBMUX;
  // The route is made ready before the context is listed, so whoever finds it in the list sees a
  // usable state. The connect thread and the agent's notification come last, when the client is
  // already listed.
  tvlx_server_core_client_set_target_state(context->usb_target, TVLX_CLIENT_STATE_READY);
  tvlx_server_core_client_list_add(context);
  tvlx_server_core_client_create_connect_control_port_thread(context, TVLX_CLIENT_TARGET_TYPE_USB);
  tvlx_server_core_agent_send_device_changed_notification();
}

void tvlx_server_core_device_detached_handler(const Plist::dictionary_type& event) {
  uint32_t device_id = 0;
  try {
    if (!tvlx_usbmux_find_u32(event, "DeviceID", device_id)) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_USBMUX, L"no DeviceID");
      return;
    }
  } catch (const boost::bad_any_cast& e) {
    TVLX_LOG(LOG_LEVEL_CRITICAL, LOG_TYPE_USBMUX, L"exception occurred %hs", e.what());
    return;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"detached usbmux device id : %d", device_id);
  // Taken off the list right here, before the slow reset, so a repeated Detached for the same id
  // finds nothing and ends with the warning below.
  const ClientContextPtr context = tvlx_server_core_client_remove_by_usbmux_device_id(device_id);
  if (!context) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_USBMUX, L"device is already detached. (device_id:%d)", device_id);
    return;
  }
  // The reset waits for the route's threads: it runs off the I/O thread.
  tvlx_server_core_worker_start([context] {
    // Read before the reset, while the route's state is still as the detach found it. The agent is
    // told only when the tablet was connected by USB alone: with Wi-Fi also connected it remains
    // reachable, and just the USB route is reset.
    if (tvlx_server_core_client_get_target_state(context->usb_target) == TVLX_CLIENT_STATE_CONNECTED &&
        tvlx_server_core_client_get_target_state(context->wifi_target) != TVLX_CLIENT_STATE_CONNECTED)
      tvlx_server_core_agent_send_connect_status_notification(context, 2);
    tvlx_server_core_client_reset_target(context, TVLX_CLIENT_TARGET_TYPE_USB);
    // Clears the bit that the attached handler set and keeps the others. The cast is there because
    // ~ works on a promoted int.
    context->client_type &= static_cast<uint16_t>(~TVLX_CLIENT_TYPE_USBMUX);
    tvlx_server_core_agent_send_device_changed_notification();
  });
}
