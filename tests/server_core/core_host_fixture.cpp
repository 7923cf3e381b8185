/*
 * Prepares each core test and builds the blocks it sends. The constructor clears what earlier
 * tests left in the agent's recorder before it loads a new core; the test then starts that core,
 * adds tablets and passes it blocks from the two builders.
 */
#include "tests/server_core/core_host_fixture.h"

#include "common/messages/agent_messages.h"


CoreHostTest::CoreHostTest() : folders_(tvlx::test::current_test_name()) {
  tvlx::test::clear_agent_messages();
  tvlx::test::set_capture_responder(nullptr);
  tvlx::test::set_agent_delay(std::chrono::milliseconds(0));
  core_ = std::make_unique<tvlx::test::CoreLibrary>();
}

CoreHostTest::~CoreHostTest() { core_.reset(); }

ClientContextPtr CoreHostTest::add_client(const std::u16string& uuid, uint16_t usb_state,
                                          uint16_t wifi_state, uint16_t app_type) {
  auto client = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  std::copy(uuid.begin(), uuid.end(), client->client_info.client_uuid);
  client->client_info.client_app_type = app_type;
  client->usb_target.state = usb_state;
  client->wifi_target.state = wifi_state;
  auto& manager = *context().connection_manager;
  // The id counter and the list change under one lock, so ids stay unique and follow list order.
  boost::lock_guard<boost::mutex> guard(manager.client_list_lock);
  client->client_id = manager.client_id_counter++;
  manager.client_list.push_back(client);
  return client;
}

std::vector<tvlx::test::LogLine> CoreHostTest::log_lines() const {
  return tvlx::test::read_log_lines(folders_.logs());
}

__TVLX_MESSAGE_HEADER* agent_message(uint16_t id, uint16_t type, size_t size) {
  return tvlx_message_new(size, id, type);
}

__TVLX_MESSAGE_HEADER* uuid_request(uint16_t id, size_t size, const std::u16string& uuid, uint16_t value) {
  auto* m = reinterpret_cast<TVLX_AGENT_CLIENT_VALUE_REQUEST*>(
      tvlx_message_new(std::max(size, sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE)), id, TVLX_MESSAGE_TYPE_REQUEST));
  std::copy(uuid.begin(), uuid.end(), m->client_uuid);
  if (size >= sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST)) m->value = value;
  // States the requested size, not the allocated one: 276 bytes give a length of 256. A size below
  // the header's would wrap around.
  m->header.message_length = static_cast<uint32_t>(size - sizeof(__TVLX_MESSAGE_HEADER));
  return &m->header;
}
