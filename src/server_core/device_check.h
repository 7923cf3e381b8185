// Presence checks of the virtual devices: 3 present without a problem, else 4.
#pragma once

constexpr int TVLX_DEVICE_CHECK_OK = 3;

int DiagnosticHidDevice(int reserved);
int DiagnosticDisplpayDevice(int reserved);
