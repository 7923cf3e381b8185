// Every agent request and notification, through the library as the agent
// loads it; the answers are what this program, as the agent, received.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include "common/messages/agent_messages.h"
#include "common/text/text.h"
#include "server_core/core/server_core_api.h"
#include "tests/server_core/core_host_fixture.h"

namespace {

using Answer = std::tuple<uint16_t, uint16_t, uint32_t, size_t>;  // id, type, result, block size

Answer answer_of(const tvlx::test::AgentMessage& m) {
  return {m.header.message_id, m.header.message_type, m.header.message_reserved, m.block.size()};
}

// The answers: what the core's own threads send is left out.
std::vector<Answer> sorted_answers() {
  std::vector<Answer> answers;
  for (const auto& m : tvlx::test::agent_messages())
    if (!from_transport_threads(m)) answers.push_back(answer_of(m));
  std::sort(answers.begin(), answers.end());
  return answers;
}

const tvlx::test::AgentMessage* find_message(const std::vector<tvlx::test::AgentMessage>& all, uint16_t id) {
  for (const auto& m : all) {
    if (m.header.message_id == id) return &m;
  }
  return nullptr;
}

// Fields of packed records are read by value (a reference would be misaligned).
template <typename T>
T value(T field) {
  return field;
}

constexpr uint16_t kRequest = TVLX_MESSAGE_TYPE_REQUEST;
constexpr uint16_t kResponse = TVLX_MESSAGE_TYPE_RESPONSE;
constexpr uint16_t kNotification = TVLX_MESSAGE_TYPE_NOTIFICATION;
constexpr uint16_t kConnected = 5;

class DispatchTest : public CoreHostTest {
 protected:
  DispatchTest() { EXPECT_EQ(core_->init(kAllFlags), 0); }
  void send(__TVLX_MESSAGE_HEADER* m) { core_->process_message(m); }
  // Clean-up waits for every message on its way, so all answers are in.
  void finish() { core_->cleanup(kAllFlags); }
};

}  // namespace

TEST_F(DispatchTest, EveryRequestIsAnsweredAsTheTableSays) {
  auto usb = add_client(u"usb-tablet", kConnected, 0, 1);
  auto wifi = add_client(u"wifi-tablet", 0, kConnected, 2);
  const std::u16string wifi_display = u"\\\\.\\DISPLAY3";
  std::copy(wifi_display.begin(), wifi_display.end(), wifi->client_current_display_name);

  struct Case {
    const char* what;
    __TVLX_MESSAGE_HEADER* request;
    std::optional<Answer> answer;
  };
  auto* auto_start = agent_message(TVLX_MESSAGE_ID_AGENT_SET_AUTO_START, kRequest,
                                   sizeof(TVLX_AGENT_SET_AUTO_START_REQUEST));
  tvlx_message_as<TVLX_AGENT_SET_AUTO_START_REQUEST>(auto_start)->auto_start = 1;
  auto* available = agent_message(TVLX_MESSAGE_ID_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE, kRequest,
                                  sizeof(TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST));
  tvlx_message_as<TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST>(available)->client_app_type = 1;
  auto* set_display = uuid_request(TVLX_MESSAGE_ID_AGENT_SET_DISPLAY, sizeof(TVLX_AGENT_SET_DISPLAY_REQUEST),
                                   u"usb-tablet");
  const std::u16string display = u"\\\\.\\DISPLAY2";
  std::copy(display.begin(), display.end(), tvlx_message_as<TVLX_AGENT_SET_DISPLAY_REQUEST>(set_display)->display_name);

  const size_t value_size = sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST);
  const size_t uuid_size = sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE);
  Case cases[] = {
      {"client info", agent_message(TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO, kRequest, 20),
       Answer{203, kResponse, 0, 798}},
      {"reserved", agent_message(TVLX_MESSAGE_ID_AGENT_RESERVED, kRequest, 20), std::nullopt},
      {"set display", set_display, Answer{206, kResponse, 0, 20}},
      {"set display, unknown", uuid_request(206, sizeof(TVLX_AGENT_SET_DISPLAY_REQUEST), u"nobody"), std::nullopt},
      {"scaling", uuid_request(207, value_size, u"wifi-tablet", 2), Answer{207, kResponse, 0, 20}},
      {"scaling, unknown", uuid_request(207, value_size, u"nobody", 2), std::nullopt},
      {"frame rate", uuid_request(208, value_size, u"usb-tablet", 60), Answer{208, kResponse, 0, 20}},
      {"frame rate 0", uuid_request(208, value_size, u"wifi-tablet", 0), Answer{208, kResponse, 1, 20}},
      {"frame rate 1000", uuid_request(208, value_size, u"wifi-tablet", 1000), Answer{208, kResponse, 0, 20}},
      {"frame rate 1001", uuid_request(208, value_size, u"usb-tablet", 1001), Answer{208, kResponse, 1, 20}},
      // Saved by itself: no later request saves this tablet.
      {"scaling, saved", uuid_request(207, value_size, u"usb-tablet", 1), Answer{207, kResponse, 0, 20}},
      {"frame rate, unknown", uuid_request(208, value_size, u"nobody", 30), std::nullopt},
      {"display list", uuid_request(209, uuid_size, u"usb-tablet"), Answer{209, kResponse, 0, 12449}},
      {"display list, unknown", uuid_request(209, uuid_size, u"nobody"), std::nullopt},
      {"init config", uuid_request(211, uuid_size, u"wifi-tablet"), Answer{211, kResponse, 0, 276}},
      {"init config, unknown", uuid_request(211, uuid_size, u"nobody"), std::nullopt},
      {"auto start", auto_start, Answer{212, kResponse, 0, 20}},
      {"virtual display", available, Answer{214, kResponse, 0, 21}},
      {"short block", uuid_request(208, uuid_size, u"usb-tablet"), std::nullopt},
      {"unknown id", agent_message(299, kRequest, 20), std::nullopt},
      {"unknown type", agent_message(212, 7, 20), std::nullopt},
  };
  std::vector<Answer> expected;
  for (auto& c : cases) {
    send(c.request);
    if (c.answer) expected.push_back(*c.answer);
  }
  finish();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_answers(), expected);

  const auto all = tvlx::test::agent_messages();
  const auto* info = find_message(all, 203);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->header.message_length, 778u);
  EXPECT_EQ(tvlx::text::utf16_from_field(info->as<TVLX_AGENT_GET_CLIENT_INFO_RESPONSE>().client_info.client_uuid, 128),
            u"usb-tablet");
  const auto* list = find_message(all, 209);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(value(list->as<TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE>().frame_rate), 60);
  const auto* init = find_message(all, 211);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(tvlx::text::utf16_from_field(init->as<TVLX_AGENT_CLIENT_UUID_MESSAGE>().client_uuid, 128), u"wifi-tablet");
  const auto* vd = find_message(all, 214);
  ASSERT_NE(vd, nullptr);
  // The set-display request before it named a display that is not shown, so
  // the virtual monitor was plugged in: the device is taken.
  EXPECT_EQ(value(vd->as<TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_RESPONSE>().available), 0);

  // The requests changed the tablets and their saved settings.
  EXPECT_EQ(tvlx::text::utf16_from_field(usb->client_current_display_name, 256), display);
  EXPECT_EQ(usb->frame_rate, 60);
  EXPECT_EQ(usb->frame_interval, 16u);
  std::ifstream file(folders_.config_file());
  const std::string ini((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(ini.find("[usb-tablet]\nclient_current_display_name=\\\\.\\DISPLAY2\ndisplay_scaling=1\nframe_rate=60\n"),
            std::string::npos) << ini;
  EXPECT_NE(ini.find("auto_start=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("wifi-tablet=\n"), std::string::npos) << ini;  // emptied by 211
  // 211 also resets the tablet's settings in memory.
  EXPECT_EQ(wifi->frame_rate, TVLX_DEFAULT_FRAME_RATE);
  EXPECT_EQ(wifi->frame_interval, 8u);
  EXPECT_EQ(wifi->frame_interval_us, 8000u);
  EXPECT_EQ(wifi->display_scaling, 0);
  EXPECT_EQ(tvlx::text::utf16_from_field(wifi->client_current_display_name, 256), u"");
}

TEST_F(DispatchTest, GetClientInfoWithoutAUsbConnectedTablet) {
  send(agent_message(TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO, kRequest, 20));
  add_client(u"wifi-only", 0, kConnected);
  send(agent_message(TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO, kRequest, 20));
  finish();
  // Empty list: 8; only Wi-Fi-connected tablets: 9; no body either time
  // (the agent reads 20 + message_length bytes).
  EXPECT_EQ(sorted_answers(), (std::vector<Answer>{{203, kResponse, 8, 20}, {203, kResponse, 9, 20}}));
  for (const auto& m : tvlx::test::agent_messages())
    if (m.header.message_id == TVLX_MESSAGE_ID_AGENT_GET_CLIENT_INFO) {
      EXPECT_EQ(m.header.message_length, 0u);
    }
}

// Agent start re-sends the state of every connected tablet, then asks the
// agent to set up capture and reports the tablet count.
TEST_F(DispatchTest, AgentStartReportsConnectedTablets) {
  add_client(u"usb-tablet", kConnected, 0, 1);
  add_client(u"idle-tablet", 1, 0, 1);
  send(agent_message(TVLX_MESSAGE_ID_AGENT_START, kNotification, 20));
  finish();
  EXPECT_EQ(sorted_answers(), (std::vector<Answer>{
                                  {10, kNotification, 0, 12447},
                                  {200, kNotification, 0, 808},
                                  {210, kNotification, 0, 802},
                                  {223, kNotification, 0, 24},
                                  {224, kNotification, 0, 20},
                              }));
  const auto all = tvlx::test::agent_messages();
  const auto& status = find_message(all, 200)->as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>();
  EXPECT_EQ(value(status.connect_status), 1);
  EXPECT_EQ(value(status.client_count), 2u);
  EXPECT_EQ(value(status.frame_rate), 120);
  const auto& type = find_message(all, 210)->as<TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION>();
  EXPECT_EQ(value(type.usb_state), kConnected);
  EXPECT_EQ(value(type.wifi_state), 0);
  EXPECT_EQ(value(find_message(all, 10)->as<TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION>().client_app_type), 1);
  EXPECT_EQ(value(find_message(all, 223)->as<TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION>().device_changed), 2u);
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "there is already socket connected device"), 1);
}

TEST_F(DispatchTest, AnalyticsReachEveryTabletWithAConnectedRoute) {
  auto usb = add_client(u"a", kConnected, 0);
  auto wifi = add_client(u"b", 0, kConnected);
  add_client(u"c", 1, 1);
  // Neither route holds a connection here: each send is refused and its
  // copy freed (a real send is in the tablet session tests).
  auto* m = agent_message(TVLX_MESSAGE_ID_ANALYTICS, kNotification, 20 + 6);
  send(m);
  finish();
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "TVLX_MESSAGE_ID_ANALYTICS send success"), 0);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "TVLX_MESSAGE_ID_ANALYTICS send error, ret: -1 "), 2);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "TVLX_MESSAGE_ID_ANALYTICS has no connection."), 1);
  EXPECT_TRUE(sorted_answers().empty());
}

TEST_F(DispatchTest, AgentExitClosesEveryActiveRouteBeforeReturning) {
  auto a = add_client(u"a", kConnected, 0);
  auto b = add_client(u"b", 0, 3);
  send(agent_message(TVLX_MESSAGE_ID_AGENT_EXIT, kNotification, 20));
  EXPECT_EQ(a->usb_target.state, 6);
  EXPECT_EQ(a->wifi_target.state, 0);
  EXPECT_EQ(b->usb_target.state, 0);
  EXPECT_EQ(b->wifi_target.state, 6);
  finish();
}

// The core runs on for a while after the exit notice, until the agent
// cleans it up: nothing connects a tablet again meanwhile. A resume asks
// for every tablet whose route is down, as a broken route's reconnect or a
// usbmux arrival would for one.
TEST_F(DispatchTest, NoTabletIsConnectedAfterTheAgentLeft) {
  auto usb = add_client(u"usb-tablet", kConnected, 0);
  usb->client_type = TVLX_CLIENT_TYPE_USBMUX;
  auto wifi = add_client(u"wifi-tablet", 0, kConnected);
  wifi->client_type = TVLX_CLIENT_TYPE_WIFI;
  send(agent_message(TVLX_MESSAGE_ID_AGENT_EXIT, kNotification, 20));
  core_->symbol<int (*)(int)>("tvlx_server_core_noti_power_state_changed")(2);
  EXPECT_EQ(usb->usb_target.state, 6);
  EXPECT_EQ(wifi->wifi_target.state, 6);
  finish();
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "create connect control port thread"), 0);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "the agent has left, no connect"), 2);
}

// Without the agent link every answer is refused, logged and freed.
TEST_F(CoreHostTest, AnswersWithoutTheAgentLinkAreRefusedAndFreed) {
  ASSERT_EQ(core_->init(kAllFlags & ~TVLX_CORE_INIT_AGENT_MANAGER), 0);
  auto* m = agent_message(TVLX_MESSAGE_ID_AGENT_SET_AUTO_START, TVLX_MESSAGE_TYPE_REQUEST,
                          sizeof(TVLX_AGENT_SET_AUTO_START_REQUEST));
  core_->process_message(m);
  core_->process_message(agent_message(TVLX_MESSAGE_ID_AGENT_START, TVLX_MESSAGE_TYPE_NOTIFICATION, 20));
  core_->cleanup(kAllFlags);
  EXPECT_TRUE(tvlx::test::agent_messages().empty());
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "resp_agent_set_auto_start send failed. error_cocde: -1 "), 1);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "noti_agent_device_changed send failed. error_cocde: -1 "), 1);
  EXPECT_GE(tvlx::test::count_log_lines(lines, "agent is not loaded"), 3);
}

// A tablet connected over Wi-Fi only gets the display list of the last
// Wi-Fi-connected tablet in the list.
TEST_F(DispatchTest, DisplayChangedForWifiTabletsTakesTheLastOne) {
  add_client(u"wifi-1", 0, kConnected, 1);
  add_client(u"wifi-2", 0, kConnected, 2);
  send(agent_message(TVLX_MESSAGE_ID_AGENT_START, kNotification, 20));
  finish();
  int display_changed = 0;
  for (const auto& m : tvlx::test::agent_messages()) {
    if (m.header.message_id != TVLX_MESSAGE_ID_DISPLAY_CHANGED) continue;
    ++display_changed;
    EXPECT_EQ(value(m.as<TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION>().client_app_type), 2);
  }
  EXPECT_EQ(display_changed, 2);
}

TEST_F(DispatchTest, SuspendWithAConnectedTabletKeepsTheMachineAwake) {
  auto tablet = add_client(u"usb-tablet", kConnected, 0);
  core_->symbol<int (*)(int)>("tvlx_server_core_noti_power_state_changed")(1);
  // Disconnect all: the connected route is closed (clean-up resets it later).
  EXPECT_EQ(tablet->usb_target.state, 6);
  finish();
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "==> SetThreadExecutionState, esFlags: 0x80000003"), 1);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "<== SetThreadExecutionState"), 0);
  // ... and the agent told.
  const auto all = tvlx::test::agent_messages();
  const auto* status = find_message(all, TVLX_MESSAGE_ID_AGENT_CONNECT_STATUS);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(value(status->as<TVLX_AGENT_CONNECT_STATUS_NOTIFICATION>().connect_status), 2);
}
