// The sizes and places of the popups, from what their pages measure.
#pragma once

namespace tvlx::agent {

struct PopupRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

constexpr int kConfirmWidth = 317, kConfirmHeight = 162, kConfirmCorner = 45;
constexpr int kAlertWidth = 364, kAlertHeight = 226, kAlertCorner = 45;
constexpr int kToastWidth = 325, kToastHeight = 73, kToastCorner = 14;
constexpr int kInitWidth = 320, kInitHeight = 162, kInitCorner = 45;
constexpr int kUpdateWidth = 317, kUpdateHeight = 186;
// The toast's template, 215 x 47 dialog units, in pixels at the system font.
constexpr int kToastTemplateWidth = 323, kToastTemplateHeight = 76;

// The confirm box grows by what its message is taller than one line (19).
inline int confirm_height(int message_height) {
  return message_height > 19 ? kConfirmHeight + message_height - 19 : kConfirmHeight;
}
// The alert popup fits its explanation: h + 206 once it is taller than 19.
inline int alert_height(int body_height) { return body_height > 19 ? body_height + 206 : kAlertHeight; }

// The toast's top-left corner: 40 pixels in from the work area's right and
// bottom, measured with the window's size before it was resized.
inline PopupRect toast_place(int area_left, int area_top, int area_right, int area_bottom, int window_width,
                             int window_height) {
  return {(area_right - area_left) - window_width - 40, (area_bottom - area_top) - window_height - 40, kToastWidth,
          kToastHeight};
}

}  // namespace tvlx::agent
