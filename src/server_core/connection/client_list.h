// The connection manager's list of tablets, under its one list lock: adding,
// finding and removing contexts. Lookups return a new reference or none.
#pragma once

#include <cstddef>
#include <list>
#include <string>

#include "common/plist/plist.h"
#include "server_core/connection/client_context.h"

void tvlx_server_core_client_list_add(const ClientContextPtr& context);
// A copy of the list's entries, so callers walk it without holding the lock.
std::list<ClientContextPtr> tvlx_server_core_client_list_copy();
size_t tvlx_server_core_client_list_count();
// Takes the context out of the list; false when it was not in it.
bool tvlx_server_core_client_list_remove(const ClientContextPtr& context);
bool tvlx_server_core_client_list_contains(const ClientContextPtr& context);
// Resets both routes of every tablet and empties the list (clean-up).
void tvlx_server_core_client_list_cleanup_all_clients();
// After the usbmux link dropped: resets the usbmux routes; Wi-Fi and adb
// tablets stay.
void tvlx_server_core_client_list_remove_usb_clients();

ClientContextPtr tvlx_server_core_client_get_by_uuid(const std::u16string& uuid);
ClientContextPtr tvlx_server_core_client_get_by_wifi_address(uint32_t address);
ClientContextPtr tvlx_server_core_client_get_by_min_state(uint16_t state);
ClientContextPtr tvlx_server_core_client_get_by_min_usb_state(uint16_t state);
ClientContextPtr tvlx_server_core_client_get_by_min_wifi_state(uint16_t state);
ClientContextPtr tvlx_server_core_get_same_signature_usb_client_context(uint32_t key);
ClientContextPtr tvlx_server_core_get_matching_net_same_app_type_client_context(uint16_t app_type);
bool tvlx_server_core_client_other_client_is_connected(const ClientContextPtr& context);
bool tvlx_server_core_client_other_client_is_connected_wifi(const ClientContextPtr& context);
// Whether a listed tablet has the DeviceID of a usbmux Attached message.
bool tvlx_server_core_client_same_device_exists(const Plist::dictionary_type& message);
// Tablets whose USB route is between control-connected and connected.
int tvlx_server_core_client_get_connected_count();
// The USB route when it is in 3..5, else the Wi-Fi route when it is, else null.
__TVLX_CLIENT_TARGET* tvlx_server_core_client_get_connected_target(__TVLX_CLIENT_CONTEXT& context);

ClientContextPtr tvlx_server_core_client_remove_by_usbmux_device_id(uint32_t device_id);
ClientContextPtr tvlx_server_core_client_remove_by_device_serial(const std::string& serial);
ClientContextPtr tvlx_server_core_client_remove_by_wifi_address(uint32_t address);

// The tablet's client information and app type are written under the list
// lock, which every lookup by uuid or app type holds while it reads them.
void tvlx_server_core_client_set_client_info(__TVLX_CLIENT_CONTEXT& context, const TVLX_CLIENT_INFO& info);
void tvlx_server_core_client_set_app_type(__TVLX_CLIENT_CONTEXT& context, uint16_t app_type);

// Reads DeviceID, ProductID, LocationID and SerialNumber of a usbmux
// Properties dictionary into the context: 0, or -1 for a value of the wrong kind.
int tvlx_server_core_client_usb_info_init(__TVLX_CLIENT_CONTEXT& context, const Plist::dictionary_type* properties);
