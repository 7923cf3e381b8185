// Framing of the tablet protocol: one message is a 20-byte header and
// message_length body bytes. Pure: bytes in, a message or a verdict out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages/message.h"

enum class TvlxTabletDecode {
  complete,   // `out` holds one whole message
  need_more,  // the bytes so far are the start of a message
  malformed,  // the header names a body the reader refuses: close the connection
};

// One message found in a byte stream. `body` points into the decoded bytes.
struct TvlxTabletMessage {
  __TVLX_MESSAGE_HEADER header;
  const uint8_t* body;
  size_t body_size;
  size_t consumed;  // header and body
};

// The header at the start of `data` (at least 20 bytes).
__TVLX_MESSAGE_HEADER tvlx_tablet_read_header(const uint8_t* data);

// Whether a reader that takes bodies of at most `max_body` bytes accepts
// this header. The version, id and type are the dispatcher's business.
bool tvlx_tablet_header_acceptable(const __TVLX_MESSAGE_HEADER& header, size_t max_body);

// The first message of `data`.
TvlxTabletDecode tvlx_tablet_decode(const uint8_t* data, size_t size, size_t max_body,
                                    TvlxTabletMessage& out);

// A whole message: version 103, the given fields, message_length = body_size.
std::vector<uint8_t> tvlx_tablet_encode(uint16_t id, uint16_t type, uint32_t seqnum, uint32_t reserved,
                                        const void* body, size_t body_size);

// The body read as record T: bytes beyond a short body are zero, bytes
// beyond the record are ignored.
template <typename T>
T tvlx_tablet_body_as(const uint8_t* body, size_t body_size) {
  T record;
  std::memset(&record, 0, sizeof(record));
  std::memcpy(&record, body, body_size < sizeof(T) ? body_size : sizeof(T));
  return record;
}

// Text of a UTF-16 field of `chars` characters that may sit unaligned in a
// packed record: up to its first NUL, never past the field.
std::u16string tvlx_tablet_field_text(const void* field, size_t chars);

// Forces the last character of such a field to NUL, so that every later
// reader of the record stops inside it.
void tvlx_tablet_field_terminate(void* field, size_t chars);

// Writes `text` into such a field, cut to chars - 1 characters and NUL-filled;
// returns the characters written.
uint32_t tvlx_tablet_field_set(void* field, size_t chars, const std::u16string& text);
