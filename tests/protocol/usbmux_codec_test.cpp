// usbmux packets: the length bounds, partial and back-to-back packets, and
// typed reads of payloads with missing keys and values of the wrong kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/usbmux/usbmux_packet.h"
#include "common/usbmux/usbmux_plist.h"

namespace {

// The length field counts the 16-byte header as well as the payload, and is written as given,
// whatever number of payload bytes follows. The filler is spaces.
std::vector<uint8_t> packet_with_length(uint32_t length, size_t present) {
  const TVLX_USBMUX_HEADER h{length, 1, 8, 1};
  std::vector<uint8_t> bytes(sizeof(h) + present, 0x20);
  std::memcpy(bytes.data(), &h, sizeof(h));
  return bytes;
}

TEST(UsbmuxDecode, LengthBounds) {
  struct Case {
    uint32_t length;
    size_t present;
    TvlxUsbmuxDecode verdict;
  };
  // 16 is an empty payload and the smallest legal length; 65536 is the largest, header included.
  // Lengths outside these bounds are refused at once, with no payload present, so a reader never
  // waits for data it would reject. 17 shows both sides of a partial packet: one byte missing,
  // then present.
  const Case cases[] = {
      {0, 0, TvlxUsbmuxDecode::malformed},
      {15, 0, TvlxUsbmuxDecode::malformed},
      {16, 0, TvlxUsbmuxDecode::complete},
      {17, 0, TvlxUsbmuxDecode::need_more},
      {17, 1, TvlxUsbmuxDecode::complete},
      {65536, 65536 - 16, TvlxUsbmuxDecode::complete},
      {65537, 0, TvlxUsbmuxDecode::malformed},
      {0xFFFFFFFF, 0, TvlxUsbmuxDecode::malformed},
  };
  for (const auto& c : cases) {
    const auto bytes = packet_with_length(c.length, c.present);
    TvlxUsbmuxPacket p{};
    EXPECT_EQ(tvlx_usbmux_decode(bytes.data(), bytes.size(), p), c.verdict) << c.length;
    if (c.verdict == TvlxUsbmuxDecode::complete) {
      EXPECT_EQ(p.payload_size, c.length - 16u);
    }
  }
  TvlxUsbmuxPacket p{};
  // 15 bytes already contain the length field, and 100 is within bounds, but the decoder still
  // waits for the whole header.
  const auto header_part = packet_with_length(100, 0);
  EXPECT_EQ(tvlx_usbmux_decode(header_part.data(), 15, p), TvlxUsbmuxDecode::need_more);
}

// 65520 payload bytes plus the header reach 65536 exactly. One more byte yields an empty vector
// rather than a cut packet, so callers must test for empty before sending.
TEST(UsbmuxEncode, RefusesAPayloadThatDoesNotFit) {
  std::vector<uint8_t> payload(65536 - 16);
  EXPECT_EQ(tvlx_usbmux_encode(8, 1, payload.data(), payload.size()).size(), 65536u);
  payload.push_back(0);
  EXPECT_TRUE(tvlx_usbmux_encode(8, 1, payload.data(), payload.size()).empty());
}

TEST(UsbmuxPlist, EventsReadBackThroughTheParser) {
  TvlxUsbmuxDevice device{7, 0x12AB, 0x14100000, "00008103-000A1B2C3D4E5F60"};
  // Both temporaries live until the end of this statement, so the data pointer stays valid during
  // the encode. Pointer and size come from separate calls, which works because the same device
  // yields the same payload.
  auto stream = tvlx_usbmux_encode(8, 0, tvlx_usbmux_attached_payload(device).data(),
                                   tvlx_usbmux_attached_payload(device).size());
  const auto detached = tvlx_usbmux_detached_payload(7);
  const auto second = tvlx_usbmux_encode(8, 0, detached.data(), detached.size());
  stream.insert(stream.end(), second.begin(), second.end());

  TvlxUsbmuxPacket p{};
  ASSERT_EQ(tvlx_usbmux_decode(stream.data(), stream.size(), p), TvlxUsbmuxDecode::complete);
  Plist::dictionary_type dict;
  std::string error;
  ASSERT_TRUE(tvlx_usbmux_parse(p.payload, p.payload_size, dict, error)) << error;
  std::string text;
  ASSERT_TRUE(tvlx_usbmux_find_string(dict, "MessageType", text));
  EXPECT_EQ(text, "Attached");
  const auto* props = tvlx_usbmux_find_dictionary(dict, "Properties");
  ASSERT_NE(props, nullptr);
  uint32_t value = 0;
  ASSERT_TRUE(tvlx_usbmux_find_u32(*props, "LocationID", value));
  EXPECT_EQ(value, 0x14100000u);
  ASSERT_TRUE(tvlx_usbmux_find_string(*props, "SerialNumber", text));
  EXPECT_EQ(text, device.serial_number);

  // Taken before p is reused; it is where the second packet starts.
  const size_t first = p.consumed;
  ASSERT_EQ(tvlx_usbmux_decode(stream.data() + first, stream.size() - first, p), TvlxUsbmuxDecode::complete);
  ASSERT_TRUE(tvlx_usbmux_parse(p.payload, p.payload_size, dict, error)) << error;
  ASSERT_TRUE(tvlx_usbmux_find_u32(dict, "DeviceID", value));
  EXPECT_EQ(value, 7u);
  // A missing key gives null, not an exception. The same dict held the first event's Properties,
  // so this also shows that parsing leaves no old keys behind.
  EXPECT_EQ(tvlx_usbmux_find_dictionary(dict, "Properties"), nullptr);
}

// Separates two kinds of bad input. Text that is no plist dictionary makes the parse return false:
// an array at the root, a cut inside a tag, or no bytes at all. A well-formed dictionary with
// unsuitable values parses, and the typed reads must deal with it.
TEST(UsbmuxPlist, HostilePayloads) {
  Plist::dictionary_type dict;
  std::string error;
  const std::string array = "<plist version=\"1.0\"><array><integer>1</integer></array></plist>";
  EXPECT_FALSE(tvlx_usbmux_parse(reinterpret_cast<const uint8_t*>(array.data()), array.size(), dict, error));
  const std::string cut = "<plist version=\"1.0\"><dict><key>MessageType</key><str";
  EXPECT_FALSE(tvlx_usbmux_parse(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), dict, error));
  EXPECT_FALSE(tvlx_usbmux_parse(nullptr, 0, dict, error));

  // Each value misses what its reader wants: a string for a number, 4294967296, which is one above
  // the 32-bit maximum, a negative number, and an array for a dictionary.
  const std::string odd =
      "<plist version=\"1.0\"><dict><key>DeviceID</key><string>7</string>"
      "<key>Number</key><integer>4294967296</integer><key>LocationID</key><integer>-1</integer>"
      "<key>Properties</key><array/></dict></plist>";
  ASSERT_TRUE(tvlx_usbmux_parse(reinterpret_cast<const uint8_t*>(odd.data()), odd.size(), dict, error)) << error;
  uint32_t value = 0;
  // A key that is present with a wrong kind or range throws, while an absent key returns false, as
  // ProductID does below. Callers therefore need both a check of the result and a catch.
  EXPECT_THROW(tvlx_usbmux_find_u32(dict, "DeviceID", value), boost::bad_any_cast);
  EXPECT_THROW(tvlx_usbmux_find_u32(dict, "Number", value), boost::bad_any_cast);
  EXPECT_THROW(tvlx_usbmux_find_u32(dict, "LocationID", value), boost::bad_any_cast);
  EXPECT_THROW(tvlx_usbmux_find_dictionary(dict, "Properties"), boost::bad_any_cast);
  int64_t number = 0;
  // The value that was too large for the 32-bit read is fine as a 64-bit integer, so the range
  // check belongs to the narrower reader.
  EXPECT_TRUE(tvlx_usbmux_find_integer(dict, "Number", number));
  EXPECT_EQ(number, 4294967296);
  EXPECT_FALSE(tvlx_usbmux_find_u32(dict, "ProductID", value));
}

}  // namespace
