// A connected USB tablet through the test usbmux daemon, the core's display
// list put in place of the host's, and the reports the HID bus children of
// the platform host received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/session/session_fixture.h"

extern const std::u16string kStreamUuid;
extern const std::u16string kStreamDisplay;  // the one display of put_display_list
constexpr uint32_t kStreamWidth = 320;
constexpr uint32_t kStreamHeight = 240;

// A display name as the start-display body carries it: UTF-16 and its terminator.
std::vector<uint8_t> name_body(const std::u16string& name);

class StreamInputTest : public SessionTest {
 protected:
  // A tablet through the daemon, connected, and one display in the core's list.
  TabletSim& connected_tablet();
  // The core's display list: one display of the tablets' picture size.
  void put_display_list();
  // The core's display list: this entry alone, in this topology mode.
  void put_display_list(const TVLX_DISPLAY_INFO& entry, int8_t topology_mode);

  static std::string host_root();
  // The hex of the last input report of a child: 0 keyboard, 1 touch, 2 pen.
  static std::string last_report(int child);
  static std::string last_pen_report() { return last_report(2); }
};
