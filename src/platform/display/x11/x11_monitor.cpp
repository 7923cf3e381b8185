/*
 * Asks the X server through RandR for the mode of one output. It opens its own connection for the
 * call, walks the outputs, and returns the primary one's mode as soon as it meets it, or else the
 * first usable mode it remembered. The server's objects sit in unique_ptrs declared after the
 * display, so they are freed before the connection closes.
 */
#include "platform/display/x11/x11_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>

namespace tvlx::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* crtc) const { XRRFreeCrtcInfo(crtc); }
};
struct OutputFree {
  void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};

// The refresh of a mode in whole hertz; 60 when the server gives no timing
// (a virtual frame buffer has none).
uint32_t refresh_of(const XRRModeInfo& mode) {
  // Clock divided by pixels per frame, rounded by adding a half: 148500000 / (2200 x 1125) is 60,
  // and 59.94 also becomes 60. Doubles keep the product from overflowing 32 bits.
  const double total = static_cast<double>(mode.hTotal) * mode.vTotal;
  if (mode.dotClock == 0 || total == 0) return 60;
  return static_cast<uint32_t>(static_cast<double>(mode.dotClock) / total + 0.5);
}

std::optional<MonitorMode> mode_of_crtc(Display* display, XRRScreenResources* resources, RRCrtc id) {
  std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(display, resources, id));
  if (!crtc || crtc->mode == None || crtc->width == 0 || crtc->height == 0) return std::nullopt;
  // The refresh stays 60 when the CRTC's mode id is not in the resource list.
  MonitorMode mode{crtc->width, crtc->height, 60, true};
  for (int i = 0; i < resources->nmode; ++i)
    if (resources->modes[i].id == crtc->mode) mode.refresh = refresh_of(resources->modes[i]);
  return mode;
}

}  // namespace

std::optional<MonitorMode> x11_primary_mode() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == 0) return std::nullopt;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return std::nullopt;
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  const Window root = DefaultRootWindow(display.get());
  // The Current variant returns what the server already knows, without making it probe the
  // hardware again.
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(XRRGetScreenResourcesCurrent(display.get(), root));
  if (!resources) return std::nullopt;
  // This is None when no output is marked primary; then nothing matches in the loop and the first
  // usable mode wins.
  const RROutput primary = XRRGetOutputPrimary(display.get(), root);
  std::optional<MonitorMode> first;
  for (int i = 0; i < resources->noutput; ++i) {
    std::unique_ptr<XRROutputInfo, OutputFree> output(
        XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
    // A connected output without a CRTC is plugged in but shows nothing, so it has no mode.
    if (!output || output->connection != RR_Connected || output->crtc == None) continue;
    const auto mode = mode_of_crtc(display.get(), resources.get(), output->crtc);
    if (!mode) continue;
    if (resources->outputs[i] == primary) return mode;
    if (!first) first = mode;
  }
  return first;
}

}  // namespace tvlx::platform
