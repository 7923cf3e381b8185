// The installer plug-in: whether an Apple mobile device (iPhone or iPad) is
// plugged in by USB.
#pragma once

#include "installer_plugin/nsis_plugin_api.h"

extern "C" {
// Pushes "1" when a listed device is present, else "0". `parent` and
// `extra` are not used; with no stack nothing is pushed.
void NSISIsAppleMobileDeviceConnected(void* parent, int string_size, char16_t* variables, nsis::stack_t** stacktop,
                                      nsis::extra_parameters* extra);
}
