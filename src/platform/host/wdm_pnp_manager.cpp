// The Plug and Play manager around a hosted bus: it asks the bus for its
// children, gives each a node, starts it and plays the HID class driver
// above it, and removes and ejects children as the system does.
#include <algorithm>

#include "common/text/text.h"
#include "platform/host/wdm_irp.h"
#include "platform/host/wdm_state.h"

namespace tvlx::host {

using namespace tvlx::wdm;
using platform::nt_success;

// --- the Plug and Play manager ------------------------------------------------------------

IO_STATUS_BLOCK send_pnp(DEVICE_OBJECT* device, uint8_t minor,
                         const std::function<void(IO_STACK_LOCATION&)>& parameters) {
  return send_irp_and_wait(device, [&](HostIrp&, IO_STACK_LOCATION& location) {
    location.MajorFunction = IRP_MJ_PNP;
    location.MinorFunction = minor;
    if (parameters) parameters(location);
  });
}

namespace {

// A multi-string or string answer in pool memory, read within its block and freed.
std::vector<std::string> take_strings(uintptr_t information) {
  std::vector<std::string> strings;
  auto* text = reinterpret_cast<char16_t*>(information);
  const size_t chars = pool_size(text) / sizeof(char16_t);
  if (chars == 0) return strings;
  for (size_t i = 0; i < chars && text[i] != 0;) {
    size_t end = i;
    while (end < chars && text[end] != 0) ++end;
    strings.push_back(text::utf16_to_utf8_lossy(std::u16string_view(text + i, end - i)));
    i = end + 1;
  }
  pool_free(text, "the answer to QUERY_ID or QUERY_DEVICE_TEXT");
  return strings;
}

std::vector<std::string> query_strings(DEVICE_OBJECT* pdo, uint8_t minor, uint32_t type) {
  const IO_STATUS_BLOCK result = send_pnp(pdo, minor, [&](IO_STACK_LOCATION& location) {
    if (minor == IRP_MN_QUERY_ID) location.Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(type);
    else location.Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(type);
  });
  if (!nt_success(result.Status) || result.Information == 0) return {};
  return take_strings(result.Information);
}

void add_child(WdmState* state, DEVICE_OBJECT* pdo) {
  WdmChild child;
  child.pdo = pdo;
  const auto device_id = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryDeviceID);
  const auto hardware_ids = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryHardwareIDs);
  const auto compatible_ids = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryCompatibleIDs);
  const auto instance = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryInstanceID);
  const auto description = query_strings(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription);
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  caps.Address = caps.UINumber = UINT32_MAX;
  send_pnp(pdo, IRP_MN_QUERY_CAPABILITIES,
           [&](IO_STACK_LOCATION& location) { location.Parameters.DeviceCapabilities.Capabilities = &caps; });

  DeviceNode node;
  node.parent_id = state->instance_id;
  node.hardware_ids = hardware_ids;
  node.compatible_ids = compatible_ids;
  if (!description.empty()) node.description = description[0];
  node.setup_class = "HIDClass";
  if (!device_id.empty() && !instance.empty()) node.instance_id = device_id[0] + "\\" + instance[0];
  if (node.instance_id.empty() || !state->services.tree.add(node)) {
    host_trace("child without a usable identity left alone");
    std::lock_guard lock(state->lock);
    state->children.push_back(std::move(child));
    return;
  }
  child.usb_instance = node.instance_id;
  const IO_STATUS_BLOCK started = send_pnp(pdo, IRP_MN_START_DEVICE);
  if (!nt_success(started.Status)) {
    state->services.tree.set_problem(node.instance_id, platform::CM_PROB_FAILED_START);
  } else {
    state->services.tree.set_started(node.instance_id, "HidUsb");
    auto player = std::make_shared<HidClassPlayer>(pdo, node.instance_id);
    const auto* caps_bytes = reinterpret_cast<const uint8_t*>(&caps);
    player->note("capabilities", {caps_bytes, caps_bytes + sizeof caps});
    if (player->start()) {
      child.player = player;
      // Reading starts before the HID collection shows, as the class driver
      // opens the device before it creates the collection.
      player->arm();
      const std::string prefix = "USB\\";
      if (device_id[0].rfind(prefix, 0) == 0) {
        DeviceNode hid;
        hid.instance_id = "HID\\" + device_id[0].substr(prefix.size()) + "\\" + instance[0] + "&0000";
        hid.parent_id = node.instance_id;
        hid.hardware_ids = {"HID\\" + device_id[0].substr(prefix.size())};
        hid.description = player->collection_description();
        hid.setup_class = "HIDClass";
        if (state->services.tree.add(hid)) {
          state->services.tree.set_started(hid.instance_id, "HidClass");
          child.hid_instance = hid.instance_id;
        }
      }
    } else {
      state->services.tree.set_problem(node.instance_id, platform::CM_PROB_FAILED_START);
    }
  }
  std::lock_guard lock(state->lock);
  state->children.push_back(std::move(child));
}

// The class driver stops reading the device before it is removed; what it
// saw stays on the test interface for a while.
void retire(WdmState* state, WdmChild& child) {
  if (!child.player) return;
  child.player->retire();
  std::lock_guard lock(state->lock);
  state->removed_players.push_back(child.player);
  if (state->removed_players.size() > WdmState::kKeptRemovedPlayers) state->removed_players.pop_front();
}

// The node leaves the tree once the device is removed, as on Windows.
void forget_nodes(WdmState* state, WdmChild& child) {
  if (!child.usb_instance.empty()) state->services.tree.remove(child.usb_instance);
}

}  // namespace

void enumerate_bus(WdmState* state) {
  const IO_STATUS_BLOCK result = send_pnp(state->top(), IRP_MN_QUERY_DEVICE_RELATIONS, [](IO_STACK_LOCATION& l) {
    l.Parameters.QueryDeviceRelations.Type = BusRelations;
  });
  std::vector<DEVICE_OBJECT*> listed;
  if (nt_success(result.Status) && result.Information != 0) {
    auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(result.Information);
    const size_t capacity = (pool_size(relations) - offsetof(DEVICE_RELATIONS, Objects)) / sizeof(DEVICE_OBJECT*);
    for (uint32_t i = 0; i < relations->Count && i < capacity; ++i) listed.push_back(relations->Objects[i]);
    pool_free(relations, "the answer to QUERY_DEVICE_RELATIONS");
  } else if (!nt_success(result.Status)) {
    return;  // a failed query changes nothing
  }
  std::vector<WdmChild> gone;
  std::vector<DEVICE_OBJECT*> added;
  {
    std::lock_guard lock(state->lock);
    for (auto it = state->children.begin(); it != state->children.end();) {
      if (std::find(listed.begin(), listed.end(), it->pdo) == listed.end()) {
        gone.push_back(std::move(*it));
        it = state->children.erase(it);
      } else {
        ++it;
      }
    }
    for (DEVICE_OBJECT* pdo : listed) {
      const bool known = std::any_of(state->children.begin(), state->children.end(),
                                     [&](const WdmChild& c) { return c.pdo == pdo; });
      if (!known && std::find(added.begin(), added.end(), pdo) == added.end()) added.push_back(pdo);
    }
  }
  for (auto& child : gone) {
    retire(state, child);
    // A started device that disappears was surprise-removed; then it is removed.
    if (!child.removed) send_pnp(child.pdo, IRP_MN_SURPRISE_REMOVAL);
    send_pnp(child.pdo, IRP_MN_REMOVE_DEVICE);
    forget_nodes(state, child);
  }
  for (DEVICE_OBJECT* pdo : added) add_child(state, pdo);
  // The references the relations carried are the manager's to drop.
  for (DEVICE_OBJECT* pdo : listed)
    if (HostDevice* d = find_device(pdo)) --d->references;
}

void eject_child(WdmState* state, DEVICE_OBJECT* pdo) {
  WdmChild child;
  {
    std::lock_guard lock(state->lock);
    auto it = std::find_if(state->children.begin(), state->children.end(),
                           [&](const WdmChild& c) { return c.pdo == pdo && !c.removed; });
    if (it == state->children.end()) return;
    it->removed = true;
    child = *it;
  }
  if (!nt_success(send_pnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE).Status)) {
    send_pnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
    std::lock_guard lock(state->lock);
    for (auto& c : state->children)
      if (c.pdo == pdo) c.removed = false;
    return;
  }
  retire(state, child);
  send_pnp(pdo, IRP_MN_REMOVE_DEVICE);
  send_pnp(pdo, IRP_MN_EJECT);
  // The bus tells what is left once the device is out; the ejected device
  // goes with its node when the bus no longer reports it.
  enumerate_bus(state);
}

// Everything below the bus goes, children first, as a system shutting down the device does.
void remove_everything(WdmState* state) {
  std::vector<WdmChild> children;
  {
    std::lock_guard lock(state->lock);
    children.swap(state->children);
  }
  for (auto& child : children) {
    retire(state, child);
    if (!child.removed) {
      send_pnp(child.pdo, IRP_MN_QUERY_REMOVE_DEVICE);
      send_pnp(child.pdo, IRP_MN_REMOVE_DEVICE);
    }
    forget_nodes(state, child);
  }
  if (state->added) {
    send_pnp(state->top(), IRP_MN_QUERY_REMOVE_DEVICE);
    send_pnp(state->top(), IRP_MN_REMOVE_DEVICE);
    state->added = false;
  }
}

void send_power(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE power) {
  send_irp_and_wait(device, [&](HostIrp&, IO_STACK_LOCATION& location) {
    location.MajorFunction = IRP_MJ_POWER;
    location.MinorFunction = IRP_MN_SET_POWER;
    location.Parameters.Power.Type = type;
    location.Parameters.Power.State = power;
  });
}

}  // namespace tvlx::host
