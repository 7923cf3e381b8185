// The configuration manager's view of the device tree (CM_Locate_DevNode,
// CM_Get_Child, CM_Get_Sibling, CM_Get_DevNode_Registry_Property,
// CM_Get_DevNode_Status), read from the platform host. Locating the root
// takes a fresh look at the host's tree; the nodes reached from it belong to
// that look. With no host running the tree is its root alone.
#pragma once

#include <cstdint>

namespace tvlx::platform {

using DEVINST = uint32_t;
using CONFIGRET = uint32_t;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;

// Registry properties of a device node.
constexpr uint32_t CM_DRP_DEVICEDESC = 1;  // a string
constexpr uint32_t CM_DRP_HARDWAREID = 2;  // a multi-string

CONFIGRET cm_locate_root(DEVINST* root);
CONFIGRET cm_get_child(DEVINST* child, DEVINST node);
CONFIGRET cm_get_sibling(DEVINST* sibling, DEVINST node);
// Wide text into `buffer`; `length` is in bytes both ways. A null buffer (or
// one too small) answers CR_BUFFER_SMALL with the length needed.
CONFIGRET cm_get_property(DEVINST node, uint32_t property, wchar_t* buffer, uint32_t* length);
CONFIGRET cm_get_status(uint32_t* status, uint32_t* problem, DEVINST node);

}  // namespace tvlx::platform
