// Whether the system's two virtual devices are installed and working: the
// virtual display device, and the virtual HID bus with its three USB
// children and their three HID collections. Results are diagnosis states:
// 3 success, 4 failure.
#pragma once

#include "platform/devices/devnode_query.h"

constexpr int DIAGNOSTIC_STATE_SUCCESS = 3;
constexpr int DIAGNOSTIC_STATE_FAILURE = 4;

// Which property of a device node is compared.
constexpr int DEVICE_PROPERTY_DESCRIPTION = 1;  // CM_DRP_DEVICEDESC
constexpr int DEVICE_PROPERTY_HARDWARE_ID = 2;  // CM_DRP_HARDWAREID, first id only

// The argument is ignored.
int DiagnosticDisplpayDevice(int unused);
int DiagnosticHidDevice(int unused);

// A device node whose property contains the text (ignoring case) exists
// and reports no problem.
bool ExistDevice(const wchar_t* text, int property);

// Depth-first search below `node` for a node whose property, lower-cased,
// contains `lower_text`; the first match in pre-order wins.
bool FindDevnode(tvlx::platform::DEVINST* found, tvlx::platform::DEVINST node, const wchar_t* lower_text,
                 int property);
