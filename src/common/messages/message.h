// The 20-byte header that frames every message of the agent link and of the
// tablet protocol, the message types and ids, and the heap blocks messages
// travel in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

constexpr uint32_t TVLX_PROTOCOL_VER = 103;
constexpr uint32_t PROTOCOL_VER = TVLX_PROTOCOL_VER;

#pragma pack(push, 1)
struct __TVLX_MESSAGE_HEADER {
  uint32_t message_ver;
  uint16_t message_id;
  uint16_t message_type;
  uint32_t message_seqnum;
  uint32_t message_length;    // body bytes after the header
  uint32_t message_reserved;  // result code in responses
};
#pragma pack(pop)
static_assert(sizeof(__TVLX_MESSAGE_HEADER) == 20);
static_assert(offsetof(__TVLX_MESSAGE_HEADER, message_id) == 4);
static_assert(offsetof(__TVLX_MESSAGE_HEADER, message_type) == 6);
static_assert(offsetof(__TVLX_MESSAGE_HEADER, message_length) == 12);
static_assert(offsetof(__TVLX_MESSAGE_HEADER, message_reserved) == 16);

enum : uint16_t {
  TVLX_MESSAGE_TYPE_REQUEST = 0,
  TVLX_MESSAGE_TYPE_RESPONSE = 1,
  TVLX_MESSAGE_TYPE_NOTIFICATION = 2,
  TVLX_MESSAGE_TYPE_DATA = 3,
};

// Ids that travel on both links.
enum : uint16_t {
  TVLX_MESSAGE_ID_DISPLAY_CHANGED = 10,
  TVLX_MESSAGE_ID_ANALYTICS = 14,
};

// Ids of the agent link.
enum : uint16_t {
  TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS = 200,
  TVLX_MESSAGE_ID_AGENT_START = 201,
  TVLX_MESSAGE_ID_AGENT_EXIT = 202,
  TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO = 203,
  TVLX_MESSAGE_ID_AGENT_RESERVED = 204,
  TVLX_MESSAGE_ID_AGENT_AMDS_STATE = 205,
  TVLX_MESSAGE_ID_AGENT_SET_DISPLAY = 206,
  TVLX_MESSAGE_ID_AGENT_SET_DISPLAY_SCALING = 207,
  TVLX_MESSAGE_ID_AGENT_SET_FRAME_RATE = 208,
  TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_LIST = 209,
  TVLX_MESSAGE_ID_AGENT_CLIENT_CONNECT_TYPE = 210,
  TVLX_MESSAGE_ID_AGENT_INIT_CLIENT_CONFIG = 211,
  TVLX_MESSAGE_ID_AGENT_SET_AUTO_START = 212,
  TVLX_MESSAGE_ID_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE = 214,
  TVLX_MESSAGE_ID_AGENT_TOUCH_END = 222,
  TVLX_MESSAGE_ID_AGENT_DEVICE_CHANGED = 223,
  TVLX_MESSAGE_ID_AGENT_CAPTURE_INIT = 224,
  TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_BUFFER = 314,
  TVLX_MESSAGE_ID_AGENT_START_CAPTURE = 317,
  TVLX_MESSAGE_ID_AGENT_STOP_CAPTURE = 318,
  TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR = 401,
  TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR_2 = 402,
};

// Every block crossing a link is one new[] allocation that its receiver
// frees with tvlx_message_free; both modules share the process heap.
// The block is zeroed; null when it cannot be allocated.
inline __TVLX_MESSAGE_HEADER* tvlx_message_alloc(size_t block_size) {
  if (block_size < sizeof(__TVLX_MESSAGE_HEADER)) return nullptr;
  auto* bytes = new (std::nothrow) uint8_t[block_size]();
  return reinterpret_cast<__TVLX_MESSAGE_HEADER*>(bytes);
}

// A zeroed block with its header filled: version 103, id, type, and the
// body length block_size - 20.
inline __TVLX_MESSAGE_HEADER* tvlx_message_new(size_t block_size, uint16_t id, uint16_t type) {
  __TVLX_MESSAGE_HEADER* m = tvlx_message_alloc(block_size);
  if (m == nullptr) return nullptr;
  m->message_ver = TVLX_PROTOCOL_VER;
  m->message_id = id;
  m->message_type = type;
  m->message_length = static_cast<uint32_t>(block_size - sizeof(__TVLX_MESSAGE_HEADER));
  return m;
}

inline void tvlx_message_free(const __TVLX_MESSAGE_HEADER* message) {
  delete[] reinterpret_cast<const uint8_t*>(message);
}

// The typed view of a block that starts with a header.
template <typename T>
T* tvlx_message_as(__TVLX_MESSAGE_HEADER* message) {
  return reinterpret_cast<T*>(message);
}
