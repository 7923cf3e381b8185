// The device-interface contract of the virtual HID bus, shared by the bus
// driver and the HID client library: interface class, device types, control
// codes, the report packet and the input reports the children's report
// descriptors declare. Records are packed little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/guid.h"
#include "platform/devices/nt_status.h"

// {D0FC4A4C-30EC-4B62-BA37-C6512689D1BA}
constexpr tvlx::platform::Guid GUID_DEVINTERFACE_HNVHIDBUS{
    0xD0FC4A4C, 0x30EC, 0x4B62, {0xBA, 0x37, 0xC6, 0x51, 0x26, 0x89, 0xD1, 0xBA}};

// The device type is also the child's serial number on the bus.
enum HNVHIDBUSLIB_INPUT_TYPE : uint32_t {
  HNVHIDBUSLIB_INPUT_TYPE_KEYBOARD = 1,
  HNVHIDBUSLIB_INPUT_TYPE_TOUCH = 2,
  HNVHIDBUSLIB_INPUT_TYPE_STYLUS = 3,
};

// FILE_DEVICE_BUS_EXTENDER, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr uint32_t hnvhidbus_ctl_code(uint32_t function) { return (0x2Au << 16) | (function << 2); }

constexpr uint32_t HNVHIDBUS_IOCTL_PLUGIN_DEVICE = hnvhidbus_ctl_code(0);
constexpr uint32_t HNVHIDBUS_IOCTL_UNPLUG_DEVICE = hnvhidbus_ctl_code(1);
constexpr uint32_t HNVHIDBUS_IOCTL_EJECT_DEVICE = hnvhidbus_ctl_code(2);
constexpr uint32_t HNVHIDBUS_IOCTL_STYLUS_DATA = hnvhidbus_ctl_code(3);
constexpr uint32_t HNVHIDBUS_IOCTL_TOUCH_DATA = hnvhidbus_ctl_code(4);
constexpr uint32_t HNVHIDBUS_IOCTL_KEYBOARD_DATA = hnvhidbus_ctl_code(5);
static_assert(HNVHIDBUS_IOCTL_PLUGIN_DEVICE == 0x2A0000);
static_assert(HNVHIDBUS_IOCTL_STYLUS_DATA == 0x2A000C);
static_assert(HNVHIDBUS_IOCTL_KEYBOARD_DATA == 0x2A0014);

#pragma pack(push, 1)

struct HNVHID_STYLUS_REPORT {
  uint8_t report_id;  // always 1
  uint8_t bits;       // 0x01 tip, 0x02 barrel, 0x04 eraser, 0x08 invert, 0x10 in range
  uint16_t x;         // 0..32767
  uint16_t y;         // 0..32767
  uint16_t pressure;  // 0..4095
  int16_t x_tilt;     // -9000..9000, hundredths of a degree
  int16_t y_tilt;
  uint16_t twist;     // 0..36000, hundredths of a degree
};

struct HNVHID_TOUCH_CONTACT {
  uint8_t bits;  // 0x01 tip, 0x02 in range, 0x04 confidence
  uint8_t contact_id;
  uint16_t x;  // 0..32767
  uint16_t y;  // 0..32767
};

struct HNVHID_TOUCH_REPORT {
  uint8_t report_id;  // always 1
  HNVHID_TOUCH_CONTACT contacts[2];
  uint8_t contact_count;  // 0..2
};

// The boot keyboard report; no report id.
struct HNVHID_KEYBOARD_REPORT {
  uint8_t modifiers;  // bit 0 left control ... bit 7 right GUI
  uint8_t reserved;
  uint8_t keys[6];  // keyboard usage codes, 0 = none
};

// Pen and touch packets carry 14 report bytes, keyboard packets 8.
struct HNVHIDBUS_REPORT_PACKET {
  uint32_t device_type;  // selects the child, whatever the control code
  uint8_t report[14];
};

struct HNVHIDBUS_KEYBOARD_PACKET {
  uint32_t device_type;
  HNVHID_KEYBOARD_REPORT report;
};

struct HNVHIDBUS_PLUGIN_RECORD {
  uint32_t serial_number;  // unique on the bus
  uint32_t device_type;    // chooses the descriptors
  char16_t hardware_ids[512];  // multi-string
  uint32_t hardware_ids_length;  // bytes, all terminators included
  char16_t compatible_ids[512];
  uint32_t compatible_ids_length;
  char16_t description[100];
  uint32_t description_length;
};

#pragma pack(pop)

static_assert(sizeof(HNVHID_STYLUS_REPORT) == 14);
static_assert(offsetof(HNVHID_STYLUS_REPORT, pressure) == 6);
static_assert(offsetof(HNVHID_STYLUS_REPORT, twist) == 12);
static_assert(sizeof(HNVHID_TOUCH_CONTACT) == 6);
static_assert(sizeof(HNVHID_TOUCH_REPORT) == 14);
static_assert(offsetof(HNVHID_TOUCH_REPORT, contacts) == 1);
static_assert(offsetof(HNVHID_TOUCH_REPORT, contact_count) == 13);
static_assert(sizeof(HNVHID_KEYBOARD_REPORT) == 8);
static_assert(sizeof(HNVHIDBUS_REPORT_PACKET) == 18);
static_assert(sizeof(HNVHIDBUS_KEYBOARD_PACKET) == 12);
static_assert(sizeof(HNVHIDBUS_PLUGIN_RECORD) == 2268);
static_assert(offsetof(HNVHIDBUS_PLUGIN_RECORD, hardware_ids_length) == 1032);
static_assert(offsetof(HNVHIDBUS_PLUGIN_RECORD, compatible_ids) == 1036);
static_assert(offsetof(HNVHIDBUS_PLUGIN_RECORD, compatible_ids_length) == 2060);
static_assert(offsetof(HNVHIDBUS_PLUGIN_RECORD, description) == 2064);
static_assert(offsetof(HNVHIDBUS_PLUGIN_RECORD, description_length) == 2264);
