// Hands arbitrary tablet messages to the core as its read loops do. The
// first byte chooses the route (USB or Wi-Fi), its state and whether the
// Wi-Fi key was exchanged; each message after it is preceded by one byte
// choosing the connection it arrives on (control or data) and is copied
// into that connection's receive buffer exactly as the reader leaves it.
// The core runs without a connection manager or devices, so answers fail
// to send and devices are absent: every handler must live with that too.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/tablet_protocol/tablet_codec.h"
#include "server_core/connection/client_context.h"
#include "server_core/connection/tablet_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  const uint16_t target_type = (setup & 1) ? TVLX_CLIENT_TARGET_TYPE_WIFI : TVLX_CLIENT_TARGET_TYPE_USB;
  const ClientContextPtr context = tvlx_server_core_client_context_create();
  context->client_type = target_type == TVLX_CLIENT_TARGET_TYPE_WIFI ? TVLX_CLIENT_TYPE_WIFI : TVLX_CLIENT_TYPE_USBMUX;
  __TVLX_CLIENT_TARGET& route = *tvlx_server_core_client_target(*context, target_type);
  tvlx_server_core_client_set_target_state(route, static_cast<uint16_t>((setup >> 1) % 7));
  context->key_exchanged = (setup & 0x10) != 0;

  size_t offset = 1;
  while (offset < size) {
    const bool on_data = data[offset++] & 1;
    TvlxTabletMessage m;
    if (tvlx_tablet_decode(data + offset, size - offset, TVLX_TABLET_MAX_BODY, m) != TvlxTabletDecode::complete) break;
    offset += m.consumed;
    TvlxReceiveBuffer& buffer = on_data ? route.data_buffer : route.control_buffer;
    buffer.header = m.header;
    if (m.body_size != 0) std::memcpy(buffer.body, m.body, m.body_size);
    if (on_data)
      tvlx_server_core_client_process_data_connection_message(context, route, target_type, buffer);
    else
      tvlx_server_core_client_process_control_message(context, route, target_type, buffer);
  }
  return 0;
}
