/*
 * Answers questions about the device tree from snapshots, so a walk sees one unchanging list while
 * the host's devices change. cm_locate_root comes first: it fetches the list, stores it in a ring
 * and returns a handle carrying the snapshot's generation. The other calls resolve a handle back
 * to its snapshot and node, and find_from hands out further handles of the same generation. g_lock
 * guards the ring and the counter; a stored Look is not changed again.
 */
#include "platform/devices/devnode_query.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text/text.h"
#include "platform/devices/host_control.h"

namespace tvlx::platform {
namespace {

// A node handle names one look at the tree and a node in it.
constexpr uint32_t kIndexBits = 16;
constexpr uint32_t kMaxNodes = (1u << kIndexBits) - 1;
// Generation 11 takes the slot of generation 3, whose handles are stale from then on.
constexpr size_t kLooksKept = 8;

struct Look {
  uint32_t generation = 0;
  std::vector<DeviceNode> nodes;
};

std::mutex g_lock;
std::array<std::shared_ptr<const Look>, kLooksKept> g_looks;
uint32_t g_generation = 0;

DEVINST handle_of(uint32_t generation, size_t index) {
  // The index is stored one higher so that no handle is 0: generation 3 with index 0 gives
  // 0x30001. kMaxNodes keeps index + 1 within the lower 16 bits.
  return (generation << kIndexBits) | static_cast<uint32_t>(index + 1);
}

// The look a handle belongs to and its node index; null when it is stale.
std::shared_ptr<const Look> resolve(DEVINST node, size_t* index) {
  const uint32_t generation = node >> kIndexBits;
  const uint32_t slot = node & kMaxNodes;
  std::lock_guard lock(g_lock);
  const auto& look = g_looks[generation % kLooksKept];
  if (!look || look->generation != generation || slot == 0 || slot > look->nodes.size()) return nullptr;
  *index = slot - 1;
  // The copied reference keeps the look alive after the lock is released, even if a newer one
  // takes its slot.
  return look;
}

CONFIGRET find_from(DEVINST* out, DEVINST node, bool first_child) {
  if (out == nullptr) return CR_INVALID_POINTER;
  size_t index = 0;
  const auto look = resolve(node, &index);
  if (!look) return CR_INVALID_DEVNODE;
  const auto& nodes = look->nodes;
  const std::string& parent = first_child ? nodes[index].instance_id : nodes[index].parent_id;
  if (!first_child && parent.empty()) return CR_NO_SUCH_DEVNODE;  // the root has no siblings
  // Children keep their order in the tree; a sibling is the next child of the same parent.
  for (size_t i = first_child ? 0 : index + 1; i < nodes.size(); ++i) {
    // The second test keeps a node that names itself as parent from being its own child, which
    // would make a walk endless.
    if (nodes[i].parent_id == parent && nodes[i].instance_id != parent) {
      *out = handle_of(look->generation, i);
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

}  // namespace

CONFIGRET cm_locate_root(DEVINST* root) {
  if (root == nullptr) return CR_INVALID_POINTER;
  auto look = std::make_shared<Look>();
  // The host is asked before g_lock is taken, so a slow answer does not hold up calls on older
  // handles.
  look->nodes = host_device_nodes();
  if (look->nodes.size() > kMaxNodes) look->nodes.resize(kMaxNodes);
  size_t root_index = look->nodes.size();
  for (size_t i = 0; i < look->nodes.size(); ++i)
    if (look->nodes[i].instance_id == kRootInstanceId) root_index = i;
  if (root_index == look->nodes.size()) return CR_NO_SUCH_DEVNODE;
  std::lock_guard lock(g_lock);
  // The generation has to fit the upper 16 bits of a handle. 65536 is a multiple of 8, so the ring
  // keeps its order when the counter wraps from 65535 to 0.
  g_generation = (g_generation + 1) & 0xFFFF;
  look->generation = g_generation;
  g_looks[g_generation % kLooksKept] = look;
  *root = handle_of(look->generation, root_index);
  return CR_SUCCESS;
}

CONFIGRET cm_get_child(DEVINST* child, DEVINST node) { return find_from(child, node, true); }

CONFIGRET cm_get_sibling(DEVINST* sibling, DEVINST node) { return find_from(sibling, node, false); }

CONFIGRET cm_get_property(DEVINST node, uint32_t property, wchar_t* buffer, uint32_t* length) {
  if (length == nullptr) return CR_INVALID_POINTER;
  size_t index = 0;
  const auto look = resolve(node, &index);
  if (!look) return CR_INVALID_DEVNODE;
  const DeviceNode& n = look->nodes[index];
  std::wstring value;
  if (property == CM_DRP_DEVICEDESC) {
    if (n.description.empty()) return CR_NO_SUCH_VALUE;
    value = text::utf8_to_wide(n.description);
    value.push_back(L'\0');
  } else if (property == CM_DRP_HARDWAREID) {
    if (n.hardware_ids.empty()) return CR_NO_SUCH_VALUE;
    for (const auto& id : n.hardware_ids) {
      value += text::utf8_to_wide(id);
      value.push_back(L'\0');
    }
    // One more terminator ends the list: ids "A" and "BC" take 2 + 3 + 1 = 6 characters.
    value.push_back(L'\0');
  } else {
    return CR_NO_SUCH_VALUE;
  }
  const auto needed = static_cast<uint32_t>(value.size() * sizeof(wchar_t));
  // Lengths are in bytes and include the terminators. A null buffer serves to ask for the size.
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, value.data(), needed);
  *length = needed;
  return CR_SUCCESS;
}

CONFIGRET cm_get_status(uint32_t* status, uint32_t* problem, DEVINST node) {
  if (status == nullptr || problem == nullptr) return CR_INVALID_POINTER;
  size_t index = 0;
  const auto look = resolve(node, &index);
  if (!look) return CR_INVALID_DEVNODE;
  *status = look->nodes[index].status;
  *problem = look->nodes[index].problem;
  return CR_SUCCESS;
}

}  // namespace tvlx::platform
