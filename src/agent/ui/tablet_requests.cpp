/*
 * Packs the settings of a tablet into byte blocks for the core. A Block starts as an all-zero
 * record with its header filled in; the request function then writes the fields it has and returns
 * a copy of the bytes. No state is kept between calls, so the functions can be called in any
 * order.
 */
#include "agent/ui/tablet_requests.h"

#include <algorithm>
#include <cstring>

#include "common/messages/agent_messages.h"

namespace tvlx::agent {
namespace {

template <typename T>
struct Block {
  T record{};
  explicit Block(uint16_t id) {
    record.header.message_ver = TVLX_PROTOCOL_VER;
    record.header.message_id = id;
    record.header.message_type = TVLX_MESSAGE_TYPE_REQUEST;
    // The length counts the body alone: the record's size less the header that every record starts
    // with.
    record.header.message_length = sizeof(T) - sizeof(__TVLX_MESSAGE_HEADER);
  }
  MessageBlock bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return MessageBlock(p, p + sizeof(T));
  }
};

// The text into a field of `units` UTF-16 units, cut so that the field
// always ends with a NUL. Byte copies: fields of packed records may sit at
// odd addresses.
void put_text(void* field, size_t units, const std::u16string& text) {
  // No NUL is written here: the ending relies on the field being zero beforehand, as Block's
  // value-initialised record makes it. A 200-unit text for a 128-unit field copies 127 units, 254
  // bytes, and leaves the last unit 0.
  std::memcpy(field, text.data(), std::min(text.size(), units - 1) * sizeof(char16_t));
}

// Scaling and frame rate requests share this record layout and differ in the message id alone.
MessageBlock client_value(uint16_t id, const std::u16string& uuid, uint16_t value) {
  Block<TVLX_AGENT_CLIENT_VALUE_REQUEST> b(id);
  put_text(b.record.client_uuid, 128, uuid);
  b.record.value = value;
  return b.bytes();
}

}  // namespace

MessageBlock set_display_request(const std::u16string& uuid, const std::u16string& display_name) {
  Block<TVLX_AGENT_SET_DISPLAY_REQUEST> b(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY);
  put_text(b.record.client_uuid, 128, uuid);
  put_text(b.record.display_name, 256, display_name);
  return b.bytes();
}

MessageBlock set_display_scaling_request(const std::u16string& uuid, uint16_t display_scaling) {
  return client_value(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING, uuid, display_scaling);
}

MessageBlock set_frame_rate_request(const std::u16string& uuid, uint16_t frame_rate) {
  return client_value(TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE, uuid, frame_rate);
}

MessageBlock init_client_config_request(const std::u16string& uuid) {
  Block<TVLX_AGENT_CLIENT_UUID_MESSAGE> b(TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG);
  put_text(b.record.client_uuid, 128, uuid);
  return b.bytes();
}

MessageBlock set_auto_start_request(const std::u16string& uuid, uint16_t auto_start) {
  Block<TVLX_AGENT_SET_AUTO_START_REQUEST> b(TVLX_MESSAGE_ID_AGENT_SET_AUTO_START);
  // The limit comes from the field's own size in UTF-16 units, so it follows the record if that
  // changes.
  put_text(b.record.unused, sizeof(b.record.unused) / sizeof(char16_t), uuid);
  b.record.auto_start = auto_start;
  return b.bytes();
}

MessageBlock virtual_display_available_request(uint16_t client_app_type) {
  Block<TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST> b(TVLX_MESSAGE_ID_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE);
  b.record.client_app_type = client_app_type;
  return b.bytes();
}

}  // namespace tvlx::agent
