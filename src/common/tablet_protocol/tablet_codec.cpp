/*
 * Splits a byte stream into messages and builds messages and their fixed-size UTF-16 fields.
 * Decoding checks for a full header, then its length, then a full body, and fills the result only
 * when all three hold. Bytes are copied with memcpy because packed data may be unaligned.
 */
#include "common/tablet_protocol/tablet_codec.h"

__TVLX_MESSAGE_HEADER tvlx_tablet_read_header(const uint8_t* data) {
  __TVLX_MESSAGE_HEADER header;
  std::memcpy(&header, data, sizeof(header));
  return header;
}

bool tvlx_tablet_header_acceptable(const __TVLX_MESSAGE_HEADER& header, size_t max_body) {
  return header.message_length <= max_body;
}

TvlxTabletDecode tvlx_tablet_decode(const uint8_t* data, size_t size, size_t max_body,
                                    TvlxTabletMessage& out) {
  if (size < sizeof(__TVLX_MESSAGE_HEADER)) return TvlxTabletDecode::need_more;
  const __TVLX_MESSAGE_HEADER header = tvlx_tablet_read_header(data);
  // Judged on the header alone, so an oversized message is refused at once instead of waiting for
  // a body that would not be accepted.
  if (!tvlx_tablet_header_acceptable(header, max_body)) return TvlxTabletDecode::malformed;
  const size_t whole = sizeof(header) + header.message_length;
  if (size < whole) return TvlxTabletDecode::need_more;
  out.header = header;
  // Not a copy: the body is valid only as long as the bytes at data.
  out.body = data + sizeof(header);
  out.body_size = header.message_length;
  out.consumed = whole;
  return TvlxTabletDecode::complete;
}

std::vector<uint8_t> tvlx_tablet_encode(uint16_t id, uint16_t type, uint32_t seqnum, uint32_t reserved,
                                        const void* body, size_t body_size) {
  __TVLX_MESSAGE_HEADER header{TVLX_PROTOCOL_VER, id, type, seqnum, static_cast<uint32_t>(body_size),
                               reserved};
  std::vector<uint8_t> bytes(sizeof(header) + body_size);
  std::memcpy(bytes.data(), &header, sizeof(header));
  // With the size check, body may be null for a message without a body.
  if (body_size != 0) std::memcpy(bytes.data() + sizeof(header), body, body_size);
  return bytes;
}

std::u16string tvlx_tablet_field_text(const void* field, size_t chars) {
  std::u16string text;
  const auto* bytes = static_cast<const uint8_t*>(field);
  for (size_t i = 0; i < chars; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + i * sizeof(c), sizeof(c));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void tvlx_tablet_field_terminate(void* field, size_t chars) {
  // With no characters, chars - 1 would wrap around and the write would land outside the field.
  if (chars == 0) return;
  std::memset(static_cast<uint8_t*>(field) + (chars - 1) * sizeof(char16_t), 0, sizeof(char16_t));
}

uint32_t tvlx_tablet_field_set(void* field, size_t chars, const std::u16string& text) {
  if (chars == 0) return 0;
  // One character is kept for the NUL: with chars 4, "abcde" is cut to "abc" and 3 is returned.
  const size_t n = text.size() < chars - 1 ? text.size() : chars - 1;
  std::memset(field, 0, chars * sizeof(char16_t));
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  return static_cast<uint32_t>(n);
}
