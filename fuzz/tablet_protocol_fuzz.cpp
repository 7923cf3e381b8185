// Reads arbitrary bytes as a stream of tablet messages, as the PC's reader
// does (bodies of at most 1004 bytes), views each body as the record of its
// id and writes the message again. Any crash, sanitizer report or a message
// that does not come back the same is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_records.h"

namespace {

void view_body(const TvlxTabletMessage& m) {
  switch (m.header.message_id) {
    case TVLX_MESSAGE_ID_CONNECT_PORT:
      (void)tvlx_tablet_body_as<TVLX_DATA_PORT_INFO>(m.body, m.body_size);
      break;
    case TVLX_MESSAGE_ID_SET_CLIENT_INFO: {
      auto info = tvlx_tablet_body_as<TVLX_CLIENT_INFO>(m.body, m.body_size);
      tvlx_tablet_field_terminate(info.client_uuid, 128);
      tvlx_tablet_field_terminate(info.client_name, 256);
      if (tvlx_tablet_field_text(info.client_uuid, 128).size() > 127) std::abort();
      if (tvlx_tablet_field_text(info.client_name, 256).size() > 255) std::abort();
      break;
    }
    case TVLX_MESSAGE_ID_SET_STYLUS_INFO: {
      auto info = tvlx_tablet_body_as<TVLX_STYLUS_INFO>(m.body, m.body_size);
      (void)tvlx_tablet_field_text(info.name, 128);
      (void)tvlx_tablet_field_text(info.manufacture_name, 128);
      break;
    }
    case TVLX_MESSAGE_ID_START_DISPLAY:
      (void)tvlx_tablet_field_text(m.body, m.body_size / 2);
      break;
    case TVLX_MESSAGE_ID_CLIENT_FRAME_TIMING:
      (void)tvlx_tablet_body_as<TVLX_CLIENT_FRAME_TIMING>(m.body, m.body_size);
      break;
    case TVLX_MESSAGE_ID_SET_ENCODE_MODE:
      (void)tvlx_tablet_body_as<TVLX_ENCODE_MODE>(m.body, m.body_size);
      break;
    case TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY: {
      auto info = tvlx_tablet_body_as<TVLX_VIRTUAL_DISPLAY_INFO>(m.body, m.body_size);
      (void)info.resolutions[TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS - 1].width;
      break;
    }
    case TVLX_MESSAGE_ID_GET_NETWORK_KEY:
      (void)tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body, m.body_size);
      break;
    case TVLX_MESSAGE_ID_STYLUS_EVENT:
      (void)tvlx_tablet_body_as<TVLX_STYLUS_EVENT>(m.body, m.body_size);
      break;
    case TVLX_MESSAGE_ID_TOUCH_EVENT:
      (void)tvlx_tablet_body_as<TVLX_TOUCH_EVENT>(m.body, m.body_size);
      break;
    case TVLX_MESSAGE_ID_KEYBOARD_EVENT:
      (void)tvlx_tablet_body_as<TVLX_KEYBOARD_EVENT>(m.body, m.body_size);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    TvlxTabletMessage m;
    const TvlxTabletDecode verdict = tvlx_tablet_decode(data + offset, size - offset, TVLX_TABLET_MAX_BODY, m);
    if (verdict != TvlxTabletDecode::complete) break;
    if (m.body_size > TVLX_TABLET_MAX_BODY || m.consumed != 20 + m.body_size) std::abort();
    view_body(m);
    const auto again = tvlx_tablet_encode(m.header.message_id, m.header.message_type, m.header.message_seqnum,
                                          m.header.message_reserved, m.body, m.body_size);
    // Everything but the version (always 103 when written) comes back.
    if (again.size() != m.consumed || std::memcmp(again.data() + 4, data + offset + 4, m.consumed - 4) != 0)
      std::abort();
    offset += m.consumed;
  }
  return 0;
}
