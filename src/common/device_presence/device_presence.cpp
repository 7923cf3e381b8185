/*
 * Searches the device tree for nodes by a piece of their description or hardware id and turns the
 * outcome into a diagnosis state. Each diagnosis calls ExistDevice, which lower-cases the wanted
 * text, searches from the root through FindDevnode and then asks the found node for its problem
 * code. Failures on the way are logged and count as an absent device.
 */
#include "common/device_presence/device_presence.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "common/log/logger.h"

namespace {

using namespace tvlx::platform;

// Room for 511 characters of search text and a terminator.
constexpr size_t kTextChars = 512;
// The tree the host reports is shallow; a deeper one is not searched further.
constexpr int kMaxDepth = 64;


void lower_in_place(wchar_t* text) {
  for (; *text != L'\0'; ++text) *text = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*text)));
}

// The property's text, lower-cased; for a multi-string only its first string
// takes part. False when the node has no such property.
bool property_text(DEVINST node, int property, const wchar_t* searched, std::vector<wchar_t>* text) {
  uint32_t length = 0;
  // The call without a buffer only asks for the size, and CR_BUFFER_SMALL is the answer that says
  // there is text to fetch.
  if (cm_get_property(node, static_cast<uint32_t>(property), nullptr, &length) != CR_BUFFER_SMALL) return false;
  // The length is in bytes. With a four-byte wchar_t, 40 bytes give 10 characters plus one for a
  // terminator.
  const size_t chars = length / sizeof(wchar_t) + 1;
  try {
    text->assign(chars, L'\0');
  } catch (const std::bad_alloc&) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"Diagnostic DeviceNode - allocation failed. %s", searched);
    return false;
  }
  if (cm_get_property(node, static_cast<uint32_t>(property), text->data(), &length) != CR_SUCCESS) return false;
  // The extra element ends the text even if the property came without a terminator; lower_in_place
  // and wcsstr both rely on it.
  text->back() = L'\0';
  lower_in_place(text->data());
  return true;
}

// Tests a child, then everything below it, then its next sibling; the starting node itself is not
// tested. Siblings are walked in the loop, so the recursion grows only with the depth. Depths 0 to
// 64 are searched, and *found is written only on a match.
bool find_below(DEVINST* found, DEVINST node, const wchar_t* lower_text, int property, int depth) {
  if (depth > kMaxDepth) return false;
  DEVINST child = 0;
  if (cm_get_child(&child, node) != CR_SUCCESS) return false;
  for (;;) {
    std::vector<wchar_t> text;
    if (property_text(child, property, lower_text, &text) && std::wcsstr(text.data(), lower_text) != nullptr) {
      *found = child;
      return true;
    }
    if (find_below(found, child, lower_text, property, depth + 1)) return true;
    DEVINST next = 0;
    // No further sibling ends this level only: the caller goes on with the siblings of its own
    // node.
    if (cm_get_sibling(&next, child) != CR_SUCCESS) return false;
    child = next;
  }
}

int check_result(bool present) { return present ? DIAGNOSTIC_STATE_SUCCESS : DIAGNOSTIC_STATE_FAILURE; }

}  // namespace

// The text must already be lower-case, because only the nodes' side is lowered during the search.
// On false *found keeps its old value.
bool FindDevnode(DEVINST* found, DEVINST node, const wchar_t* lower_text, int property) {
  if (found == nullptr || lower_text == nullptr) return false;
  return find_below(found, node, lower_text, property, 0);
}

// The first match decides: if that node reports a problem, the search is not resumed for another
// one.
bool ExistDevice(const wchar_t* text, int property) {
  if (text == nullptr) return false;
  wchar_t lower[kTextChars];
  // wcsncpy writes no terminator when the text fills the 511 characters, so the last element is
  // set by hand.
  std::wcsncpy(lower, text, kTextChars - 1);
  lower[kTextChars - 1] = L'\0';
  lower_in_place(lower);

  DEVINST root = 0;
  if (cm_locate_root(&root) != CR_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"Diagnostic DeviceNode - CM_Locate_DevNode error");
    return false;
  }
  DEVINST found = 0;
  if (!FindDevnode(&found, root, lower, property)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"Diagnostic DeviceNode - do not found device %s", text);
    return false;
  }
  uint32_t status = 0;
  uint32_t problem = 0;
  if (cm_get_status(&status, &problem, found) != CR_SUCCESS) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"Diagnostic DeviceNode - CM_Get_DevNode_Status error");
    return false;
  }
  // Only the problem code counts; the status flags are fetched with it but not examined.
  if (problem != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"Diagnostic DeviceNode - devnode problem code is %d", static_cast<int>(problem));
    return false;
  }
  return true;
}

int DiagnosticDisplpayDevice(int) {
  const int result = check_result(ExistDevice(L"Tavolinex Virtual Display", DEVICE_PROPERTY_DESCRIPTION));
  TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_DEVICE, L"Diagnostic Display Driver - check device result %d", result);
  return result;
}

// The entries match as substrings regardless of case, so a hardware id with more text after the
// PID still matches.
int DiagnosticHidDevice(int) {
  static const struct {
    const wchar_t* text;
    int property;
  } checks[] = {
      {L"Tavolinex Virtual HID Bus", DEVICE_PROPERTY_DESCRIPTION},
      {L"USB\\VID_1D02&PID_1712", DEVICE_PROPERTY_HARDWARE_ID},
      {L"USB\\VID_1D02&PID_1714", DEVICE_PROPERTY_HARDWARE_ID},
      {L"USB\\VID_1D02&PID_1715", DEVICE_PROPERTY_HARDWARE_ID},
      {L"HID\\VID_1D02&PID_1712", DEVICE_PROPERTY_HARDWARE_ID},
      {L"HID\\VID_1D02&PID_1714", DEVICE_PROPERTY_HARDWARE_ID},
      {L"HID\\VID_1D02&PID_1715", DEVICE_PROPERTY_HARDWARE_ID},
  };
  bool present = true;
  // Stops at the first device that fails, so ExistDevice logs that one and the later entries are
  // not queried.
  for (const auto& check : checks) {
    if (!ExistDevice(check.text, check.property)) {
      present = false;
      break;
    }
  }
  const int result = check_result(present);
  TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_DEVICE, L"Diagnostic HID Driver - check device result %d", result);
  return result;
}
