// Writes the records and packets of the tablet and usbmux codecs, filled
// with known values, one "name hex" line each, for the Python oracle.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "common/tablet_protocol/tablet_records.h"
#include "common/usbmux/usbmux_packet.h"
#include "common/usbmux/usbmux_plist.h"

namespace {

// Bytes go out in memory order, two lowercase hex digits each, so a multi-byte field shows in the
// host's byte order. A size of zero prints just the name and a space.
void dump(const char* name, const void* data, size_t size) {
  std::printf("%s ", name);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
}

// Clears the record with memset, so that padding bytes are zero too: dump prints the whole object,
// and stray padding would change the line from run to run. T must be a plain record that can be
// overwritten bytewise.
template <typename T>
T zeroed() {
  T record;
  std::memset(&record, 0, sizeof(record));
  return record;
}

}  // namespace

int main() {
  const uint8_t body[] = {1, 2, 3};
  // The sequence number has four different bytes, so a swapped byte order shows in the line. Three
  // body bytes after the 20-byte header make 23 bytes, or 46 digits.
  const auto message = tvlx_tablet_encode(27, 1, 0x01020304, 1001, body, sizeof(body));
  dump("message", message.data(), message.size());

  const TVLX_DATA_PORT_INFO port{0x0A000002, 1, 50001};
  dump("data_port_info", &port, sizeof(port));

  auto client = zeroed<TVLX_CLIENT_INFO>();
  client.client_app_type = 1;
  tvlx_tablet_field_set(client.client_uuid, 128, u"0A1B2C-uuid");
  // The setter returns the UTF-16 units stored without the terminator, 8 for this text, and that
  // count fills the length field. The accented letter takes one unit here, which a byte-based text
  // would not give.
  client.client_name_length = tvlx_tablet_field_set(client.client_name, 256, u"Tablet \u00e9");
  client.ip_address = 0xC0A80102;
  dump("client_info", &client, sizeof(client));

  auto stylus = zeroed<TVLX_STYLUS_INFO>();
  // 4096.5 has an exact binary floating-point form, so its bytes involve no rounding.
  stylus.max_pressure = 4096.5;
  stylus.attribute = 0x21;
  stylus.unused = 0xBEEF;
  stylus.manufacture_name_length = tvlx_tablet_field_set(stylus.manufacture_name, 128, u"Maker");
  stylus.name_length = tvlx_tablet_field_set(stylus.name, 128, u"Pen");
  stylus.reserved = 0x7F;
  dump("stylus_info", &stylus, sizeof(stylus));

  // Positional initialisers follow the declaration order. Near-equal pairs such as 32767 and
  // 32766, or 90 and 89, make two swapped fields visible.
  const TVLX_STYLUS_RANGE stylus_range{0, 1, 2, 3, 4, 32767, 32766, 4095, 90, 89};
  dump("stylus_range", &stylus_range, sizeof(stylus_range));
  const TVLX_TOUCH_RANGE touch_range{1, 255, 0, 32767, 5, 32766, 0, 2};
  dump("touch_range", &touch_range, sizeof(touch_range));

  auto env = zeroed<TVLX_SERVER_ENV_INFO>();
  env.os_version_length = tvlx_tablet_field_set(env.os_version, 128, u"OS");
  // The capacity argument counts UTF-16 units, not bytes, and includes the terminator, so 85
  // leaves room for 84 units of text.
  env.locale_name_length = tvlx_tablet_field_set(env.locale_name, 85, u"en-US");
  env.product_version_length = tvlx_tablet_field_set(env.product_version, 64, u"2.0.11");
  env.cpu_name_length = tvlx_tablet_field_set(env.cpu_name, 128, u"CPU");
  env.memory_length = tvlx_tablet_field_set(env.memory, 32, u"16 GB");
  env.server_uuid_length = tvlx_tablet_field_set(env.server_uuid, 37, u"uuid");
  env.one = 1;
  dump("server_env_info", &env, sizeof(env));

  auto vd = zeroed<TVLX_VIRTUAL_DISPLAY_INFO>();
  vd.unused[0] = 9;
  vd.connect_state = 1;
  vd.resolution_count = 3;
  vd.resolutions[0] = {2732, 2048, 1};
  vd.resolutions[1] = {1366, 1024, 0};
  // Entry 9 is filled although the count says 3: the record is dumped whole, so this pins the
  // offset of a far entry, with zeros in entries 2 to 8.
  vd.resolutions[9] = {640, 480, 0};
  dump("virtual_display_info", &vd, sizeof(vd));

  const TVLX_NETWORK_KEY key{0xDEADBEEF, 2};
  dump("network_key", &key, sizeof(key));
  const TVLX_STYLUS_EVENT stylus_event{1, 2, 32767, 100, 4000, -45, 30, {7, 8, 9}};
  dump("stylus_event", &stylus_event, sizeof(stylus_event));
  const TVLX_TOUCH_EVENT touch_event{2, {{1, 7, 3, 10, 20}, {2, 6, 4, 30, 40}}};
  dump("touch_event", &touch_event, sizeof(touch_event));
  const TVLX_KEYBOARD_EVENT keyboard{0x02, 0, {4, 5, 6, 0, 0, 0}, 1};
  dump("keyboard_event", &keyboard, sizeof(keyboard));
  const TVLX_FRAME_DATA frame{TVLX_CODEC_KIND_H264, 1, 123456};
  dump("frame_data", &frame, sizeof(frame));
  const TVLX_CLIENT_FRAME_TIMING timing{{1, 2, 16, 33}};
  dump("client_frame_timing", &timing, sizeof(timing));
  const TVLX_ANALYTICS_RECORD analytics{2, 2};
  dump("analytics_record", &analytics, sizeof(analytics));

  const auto listen = tvlx_usbmux_listen_payload("com.example.tavolinex");
  dump("usbmux_listen_payload", listen.data(), listen.size());
  const auto connect = tvlx_usbmux_connect_payload("com.example.tavolinex", 7, 53112);
  dump("usbmux_connect_payload", connect.data(), connect.size());
  // The packet carries the connect payload dumped just above, so a difference in this line alone
  // points to the framing rather than to the plist.
  const auto packet = tvlx_usbmux_encode(8, 5, connect.data(), connect.size());
  dump("usbmux_connect_packet", packet.data(), packet.size());
  return 0;
}
