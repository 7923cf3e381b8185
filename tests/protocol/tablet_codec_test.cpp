// Framing of tablet messages: whole, partial and refused streams, short and
// long bodies read as records, and text fields a tablet left unterminated.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_records.h"

namespace {

// Returns the 20 header bytes alone, with the struct's memory copied as it lies. The length is
// just what the header claims; callers append however many body bytes they want, so claim and
// content can disagree.
std::vector<uint8_t> header_bytes(uint16_t id, uint16_t type, uint32_t length) {
  const __TVLX_MESSAGE_HEADER h{103, id, type, 0, length, 0};
  std::vector<uint8_t> bytes(sizeof(h));
  std::memcpy(bytes.data(), &h, sizeof(h));
  return bytes;
}

TEST(TabletDecode, VerdictForEachStream) {
  struct Case {
    const char* what;
    uint32_t length_field;
    size_t bytes_present;  // after the header
    TvlxTabletDecode verdict;
  };
  // 1004 is the largest accepted body. 1005 is refused with or without its bytes present, so the
  // bound must be checked before asking for more data. In the last row 0xFFFFFFF0 + 20 wraps to 4
  // in 32 bits, which would pass for a message that has already arrived whole.
  const Case cases[] = {
      {"header only", 0, 0, TvlxTabletDecode::complete},
      {"whole body", 12, 12, TvlxTabletDecode::complete},
      {"body one short", 12, 11, TvlxTabletDecode::need_more},
      {"largest body the PC reads", 1004, 1004, TvlxTabletDecode::complete},
      {"one byte over the buffer", 1005, 1005, TvlxTabletDecode::malformed},
      {"refused before the body arrives", 1005, 0, TvlxTabletDecode::malformed},
      {"hostile length", 0x7FFFFFFF, 4, TvlxTabletDecode::malformed},
      {"length that wraps a 32-bit sum", 0xFFFFFFF0, 0, TvlxTabletDecode::malformed},
  };
  for (const auto& c : cases) {
    auto bytes = header_bytes(2, 0, c.length_field);
    bytes.resize(bytes.size() + c.bytes_present, 0xAB);
    TvlxTabletMessage m{};
    EXPECT_EQ(tvlx_tablet_decode(bytes.data(), bytes.size(), TVLX_TABLET_MAX_BODY, m), c.verdict) << c.what;
    if (c.verdict == TvlxTabletDecode::complete) {
      EXPECT_EQ(m.body_size, c.length_field) << c.what;
      // The consumed count covers header and body, 32 for the 12-byte case, because callers use it
      // as the offset of the next message.
      EXPECT_EQ(m.consumed, 20 + c.length_field) << c.what;
    }
  }
}

// Cuts the message at each length from 0 up to one byte short. Below 20 bytes the header itself is
// incomplete, from 20 on the body is; both must ask for more rather than refuse.
TEST(TabletDecode, EveryPrefixOfAMessageNeedsMore) {
  const TVLX_NETWORK_KEY key{0x11223344, 1};
  const auto bytes = tvlx_tablet_encode(27, 0, 0, 0, &key, sizeof(key));
  TvlxTabletMessage m{};
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(tvlx_tablet_decode(bytes.data(), n, TVLX_TABLET_MAX_BODY, m), TvlxTabletDecode::need_more) << n;
  ASSERT_EQ(tvlx_tablet_decode(bytes.data(), bytes.size(), TVLX_TABLET_MAX_BODY, m), TvlxTabletDecode::complete);
  const auto read = tvlx_tablet_body_as<TVLX_NETWORK_KEY>(m.body, m.body_size);
  EXPECT_EQ(read.network_key, 0x11223344u);
  EXPECT_EQ(read.client_app_type, 1);
}

TEST(TabletDecode, BackToBackMessagesEachFromTheirOwnHeader) {
  // A message without a body: null data with size zero is valid input to the encoder, and the next
  // message starts at offset 20.
  auto stream = tvlx_tablet_encode(8, 2, 7, 0, nullptr, 0);
  const TVLX_ENCODE_MODE mode{2};
  const auto second = tvlx_tablet_encode(21, 0, 0, 0, &mode, sizeof(mode));
  stream.insert(stream.end(), second.begin(), second.end());
  TvlxTabletMessage m{};
  ASSERT_EQ(tvlx_tablet_decode(stream.data(), stream.size(), TVLX_TABLET_MAX_BODY, m), TvlxTabletDecode::complete);
  EXPECT_EQ(m.header.message_id, 8);
  EXPECT_EQ(m.header.message_seqnum, 7u);
  // Saved before the second decode, which overwrites m.
  const size_t first = m.consumed;
  ASSERT_EQ(tvlx_tablet_decode(stream.data() + first, stream.size() - first, TVLX_TABLET_MAX_BODY, m),
            TvlxTabletDecode::complete);
  EXPECT_EQ(m.header.message_id, 21);
  EXPECT_EQ(tvlx_tablet_body_as<TVLX_ENCODE_MODE>(m.body, m.body_size).encode_mode, 2u);
}

// The first four bytes read little-endian as 0x56781234, and the fifth is the low byte of
// connect_type. The port lies wholly past the end of the input and must read as zero.
TEST(TabletBody, ShortBodyIsZeroFilledAndLongBodyCut) {
  const uint8_t few[] = {0x34, 0x12, 0x78, 0x56, 0x01};
  const auto port = tvlx_tablet_body_as<TVLX_DATA_PORT_INFO>(few, sizeof(few));
  EXPECT_EQ(port.address, 0x56781234u);
  EXPECT_EQ(port.connect_type, 1u);  // one byte present, three zero
  EXPECT_EQ(port.port, 0u);

  std::vector<uint8_t> long_body(1004, 0xFF);
  const auto key = tvlx_tablet_body_as<TVLX_NETWORK_KEY>(long_body.data(), long_body.size());
  EXPECT_EQ(key.network_key, 0xFFFFFFFFu);
  EXPECT_EQ(key.client_app_type, 0xFFFF);
}

TEST(TabletText, FieldsStopAtNulOrTheirEnd) {
  // A uuid that fills its whole field with no terminator.
  TVLX_CLIENT_INFO info;
  std::memset(&info, 0, sizeof(info));
  // The units cycle through A to Z and none is zero, so the text can end only at the field's
  // capacity. Each is copied as two raw bytes, which asks no alignment of the field.
  for (size_t i = 0; i < 128; ++i) {
    const char16_t c = u'A' + (i % 26);
    std::memcpy(reinterpret_cast<uint8_t*>(&info.client_uuid) + 2 * i, &c, 2);
  }
  // An absurd length from the sender: the text calls below take the capacity instead of this
  // field, so it cannot widen a read.
  info.client_name_length = 0xFFFFFFFF;
  std::memset(info.client_name, 0x41, sizeof(info.client_name));
  EXPECT_EQ(tvlx_tablet_field_text(info.client_uuid, 128).size(), 128u);
  // Terminating overwrites the last unit with a NUL instead of adding one behind it, so a full
  // field loses one character: 128 becomes 127, and 256 becomes 255.
  tvlx_tablet_field_terminate(info.client_uuid, 128);
  tvlx_tablet_field_terminate(info.client_name, 256);
  EXPECT_EQ(tvlx_tablet_field_text(info.client_uuid, 128).size(), 127u);
  EXPECT_EQ(tvlx_tablet_field_text(info.client_name, 256).size(), 255u);
  const uint32_t ip = info.ip_address;
  EXPECT_EQ(ip, 0u);  // the neighbour field is untouched

  // Four units hold three characters and the terminator, so the longer text is cut to "abc" and 3
  // is returned.
  char16_t field[4];
  EXPECT_EQ(tvlx_tablet_field_set(field, 4, u"abcdef"), 3u);
  EXPECT_EQ(tvlx_tablet_field_text(field, 4), u"abc");
  EXPECT_EQ(tvlx_tablet_field_set(field, 4, u"x"), 1u);
  // This unit held 'b' after the first call, so zero here is the new terminator. The last unit was
  // already zero, as "abc" ended there.
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[3], 0);
}

}  // namespace
