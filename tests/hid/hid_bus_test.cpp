// The virtual HID bus driver in a private host, driven from this process
// through its device interface: what the system sees of the bus and its
// children, the status of every control code, unplug, plug-in and eject,
// the WMI block, and the refusal of device changes to non-root callers.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "hid_client/hnvhidbus_contract.h"
#include "hid_test_support.h"
#include "platform/host/framework/wdm_layer.h"
#include "platform/devices/driver_store.h"
#include "platform/devices/host_control.h"
#include "platform/devices/setup_devices.h"

namespace tvlx::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

std::optional<DeviceNode> node(const std::string& instance) {
  for (const auto& n : host_device_nodes())
    if (n.instance_id == instance) return n;
  return std::nullopt;
}

bool wait_for_node(const std::string& instance, bool present) {
  for (int i = 0; i < 1000; ++i) {
    if (node(instance).has_value() == present) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::vector<uint8_t> keyboard_packet(uint8_t key) { return {1, 0, 0, 0, 0x02, 0, key, 0, 0, 0, 0, 0}; }

std::vector<uint8_t> report_packet(uint32_t type, uint8_t marker) {
  std::vector<uint8_t> packet = u32_bytes(type);
  packet.push_back(1);
  for (int i = 0; i < 13; ++i) packet.push_back(static_cast<uint8_t>(marker + i));
  return packet;
}

class HidBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_host_.start());
    bus_ = open_bus();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    if (bus_ != nullptr) device_close(bus_);
    // A host that hit a sanitizer error or crashed does not end with 0.
    EXPECT_EQ(bus_host_.host().stop(), 0);
  }

  std::vector<uint8_t> last_input(int child) {
    const auto records = hid_records_of(bus_host_.root(), kChildInstances[child], "input");
    return records.empty() ? std::vector<uint8_t>{} : records.back().bytes;
  }

  HidBusHost bus_host_;
  DeviceHandle bus_ = nullptr;
};

TEST_F(HidBus, SystemSeesTheBusAndThreeChildrenWithTheirCollections) {
  const auto bus = node(bus_host_.bus_instance());
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->description, "Tavolinex Virtual HID Bus");
  EXPECT_EQ(bus->problem, 0u);
  struct Expected {
    const char* hardware_id;
    const char* description;
    const char* collection;
  };
  const Expected expected[] = {
      {"USB\\VID_1D02&PID_1712", "HNVHIDKEYBOARD01", "HID\\VID_1D02&PID_1712"},
      {"USB\\VID_1D02&PID_1714", "HNVHIDTVLNATOUCH02", "HID\\VID_1D02&PID_1714"},
      {"USB\\VID_1D02&PID_1715", "HNVHIDTVLNASTYLUS03", "HID\\VID_1D02&PID_1715"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kChildInstances[i]);
    const auto child = node(kChildInstances[i]);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parent_id, bus_host_.bus_instance());
    EXPECT_EQ(child->hardware_ids, std::vector<std::string>{expected[i].hardware_id});
    EXPECT_EQ(child->compatible_ids, (std::vector<std::string>{"USB\\CLASS_03&SUBCLASS_00&PROT_00",
                                                               "USB\\CLASS_03&SUBCLASS_00", "USB\\CLASS_03"}));
    EXPECT_EQ(child->description, expected[i].description);
    EXPECT_TRUE(child->status & DN_STARTED);
    bool collection = false;
    for (const auto& n : host_device_nodes())
      if (n.parent_id == child->instance_id && n.hardware_ids[0] == expected[i].collection && n.problem == 0)
        collection = true;
    EXPECT_TRUE(collection);
  }
}

TEST_F(HidBus, ClassDriverReadsTheDescriptorsOfEachChild) {
  struct Expected {
    uint8_t product_low;
    uint16_t report_length;
    bool feature;
  };
  const Expected expected[] = {{0x12, 63, false}, {0x14, 157, true}, {0x15, 130, false}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kChildInstances[i]);
    const auto device = hid_records_of(bus_host_.root(), kChildInstances[i], "descriptor-01");
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(to_hex(device[0].bytes),
              "120100020000000802" "1d" + to_hex({expected[i].product_low}) + "17" "4003" "00000001");
    const auto configuration = hid_records_of(bus_host_.root(), kChildInstances[i], "descriptor-02");
    ASSERT_EQ(configuration.size(), 2u);
    // A 9-byte request gets the header only; the full set holds the report length.
    EXPECT_EQ(to_hex(configuration[0].bytes), "09022200010100a032");
    ASSERT_EQ(configuration[1].bytes.size(), 34u);
    EXPECT_EQ(configuration[1].bytes[25] | (configuration[1].bytes[26] << 8), expected[i].report_length);
    const auto report = hid_records_of(bus_host_.root(), kChildInstances[i], "descriptor-22");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].bytes.size(), expected[i].report_length);
    const auto feature = hid_records_of(bus_host_.root(), kChildInstances[i], "feature");
    ASSERT_EQ(feature.size(), expected[i].feature ? 1u : 0u);
    if (expected[i].feature) {
      EXPECT_EQ(to_hex(feature[0].bytes), "0102");  // contact count maximum 2
    }
  }
}

// What each child answered, compared byte for byte with the tables the
// devices are built from: report descriptor, configuration set, the pipe it
// chose and its capabilities.
TEST_F(HidBus, DescriptorsPipeAndCapabilitiesByteForByte) {
  struct Expected {
    const char* report_descriptor;
    const char* configuration;
    const char* pipe;  // max packet, endpoint, interval, type, class, protocol
  };
  const Expected expected[] = {
      {"05010906a101050719e029e71500250175019508810295017508810195057501050819012905910295017503910195067508150025ff"
       "0507190029ff8100c0",
       "09022200010100a032" "090400000103000000" "092110010001223f00" "0705810340000a",
       "0800" "81" "01" "03" "03" "00"},
      {"050d0904a10185010922a102050d0942150025017501950181020932810209478102950581037508095195018102050126ff7f7510550f"
       "65110930350046fe0181020931461d018102c0a102050d0942150025017501950181020932810209478102950581037508095195018102"
       "050126ff7f7510550f65110930350046fe0181020931461d018102c0050d0954950175081500250281020955b102c0",
       "09022200010100a032" "090400000103000000" "092110010001229d00" "0705810340000a",
       "0400" "81" "0a" "03" "03" "00"},
      {"050d0902a10185010920a1000942150025017501950181030944810309458103093c81030932810295038103050126ff7f75109501a455"
       "0d653309303500460000810209314600008102b4050d093026ff0f8102093d6514550e36d8dc46282316d8dc2628238102093e8102550e"
       "350047a08c0000150027a08c000009418102c0c0",
       "09022200010100a032" "090400000103000000" "092110010001228200" "0705810340000a",
       "0400" "81" "0a" "03" "03" "00"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kChildInstances[i]);
    const std::string root = bus_host_.root();
    const auto report = hid_records_of(root, kChildInstances[i], "descriptor-22");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(to_hex(report[0].bytes), expected[i].report_descriptor);
    const auto configuration = hid_records_of(root, kChildInstances[i], "descriptor-02");
    ASSERT_EQ(configuration.size(), 2u);
    EXPECT_EQ(to_hex(configuration[1].bytes), expected[i].configuration);
    const auto pipe = hid_records_of(root, kChildInstances[i], "pipe");
    ASSERT_EQ(pipe.size(), 1u);
    EXPECT_EQ(to_hex(pipe[0].bytes), expected[i].pipe);
    // Size 64, version 1; D1, eject, removable, surprise removal, wake from
    // D1; address and UI number the serial; S0 D0, S1 D1, S2 and S3 D3 (the
    // rest as the parent maps them); system wake as the parent's, device wake D1.
    const std::string serial = to_hex({static_cast<uint8_t>(i + 1)}) + "000000";
    const auto caps = hid_records_of(root, kChildInstances[i], "capabilities");
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(to_hex(caps[0].bytes), "4000" "0100" "190a0000" + serial + serial +
                                         "00000000" "01000000" "02000000" "04000000" "04000000" "04000000" "04000000"
                                         "00000000" "02000000" "000000000000000000000000");
  }
}

TEST_F(HidBus, StatusOfEachControlCode) {
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> input;
    NtStatus status;
  };
  const Case cases[] = {
      {"unknown code", hnvhidbus_ctl_code(6), u32_bytes(1), STATUS_INVALID_PARAMETER},
      {"plug-in of a serial in use", HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
       plugin_record(2, 2, u"USB\\VID_1D02&PID_1714", u"HNVHIDTVLNATOUCH"), STATUS_INVALID_PARAMETER},
      {"unplug of an unknown serial", HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(9), STATUS_INVALID_PARAMETER},
      {"eject of an unknown serial", HNVHIDBUS_IOCTL_EJECT_DEVICE, u32_bytes(9), STATUS_INVALID_PARAMETER},
      {"report for no child", HNVHIDBUS_IOCTL_TOUCH_DATA, report_packet(7, 0x10), STATUS_UNSUCCESSFUL},
      {"keyboard report", HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(0x04), STATUS_SUCCESS},
      // Short inputs are refused, never read past their end.
      {"short plug-in record", HNVHIDBUS_IOCTL_PLUGIN_DEVICE, u32_bytes(4), STATUS_INVALID_PARAMETER},
      {"short pen packet", HNVHIDBUS_IOCTL_STYLUS_DATA, u32_bytes(3), STATUS_INVALID_PARAMETER},
      {"short keyboard packet", HNVHIDBUS_IOCTL_KEYBOARD_DATA, {1, 0, 0, 0, 0}, STATUS_INVALID_PARAMETER},
      {"empty unplug", HNVHIDBUS_IOCTL_UNPLUG_DEVICE, {}, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(bus_request(bus_, c.code, c.input), c.status) << c.what;
  // None of them changed the children.
  EXPECT_EQ(hid_node_count(), 3u);
  EXPECT_EQ(to_hex(last_input(0)), "0200040000000000");
}

TEST_F(HidBus, DeviceTypeNotTheCodeSelectsTheChild) {
  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_STYLUS_DATA, report_packet(2, 0x40)), STATUS_SUCCESS);
  EXPECT_EQ(last_input(2), std::vector<uint8_t>{});
  const auto touch = last_input(1);
  ASSERT_EQ(touch.size(), 14u);
  EXPECT_EQ(touch[0], 1);
  EXPECT_EQ(touch[1], 0x40);
}

TEST_F(HidBus, ReportWithNothingArmedFailsAndTheNextSucceedsOnceReArmed) {
  ASSERT_TRUE(set_reading(bus_host_.root(), 1, false));
  // The two transfers armed before the reader stopped take two reports.
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(0x04)), STATUS_SUCCESS);
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(0x05)), STATUS_SUCCESS);
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(0x06)), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(to_hex(last_input(0)), "0200050000000000");  // the dropped report is lost
  ASSERT_TRUE(set_reading(bus_host_.root(), 1, true));
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(0x07)), STATUS_SUCCESS);
  EXPECT_EQ(to_hex(last_input(0)), "0200070000000000");
}

TEST_F(HidBus, UnplugRemovesTheChildAndPlugInBringsItBack) {
  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(2)), STATUS_SUCCESS);
  ASSERT_TRUE(wait_for_node(kChildInstances[1], false));
  EXPECT_TRUE(node(kChildInstances[0]));
  EXPECT_TRUE(node(kChildInstances[2]));
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_TOUCH_DATA, report_packet(2, 0x10)), STATUS_UNSUCCESSFUL);

  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
                 plugin_record(2, 2, u"USB\\VID_1D02&PID_1714", u"HNVHIDTVLNATOUCH")),
            STATUS_SUCCESS);
  ASSERT_TRUE(wait_for_hid_nodes(3));
  EXPECT_EQ(node(kChildInstances[1])->description, "HNVHIDTVLNATOUCH02");
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_TOUCH_DATA, report_packet(2, 0x10)), STATUS_SUCCESS);

  // Serial 0 takes every child; then the bus has none to unplug or eject.
  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(0)), STATUS_SUCCESS);
  ASSERT_TRUE(wait_for_hid_nodes(0));
  for (const char* instance : kChildInstances) EXPECT_TRUE(wait_for_node(instance, false));
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(0)), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_EJECT_DEVICE, u32_bytes(1)), STATUS_NO_SUCH_DEVICE);
}

TEST_F(HidBus, EjectedChildLeavesAndCanBePluggedInAgain) {
  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_EJECT_DEVICE, u32_bytes(3)), STATUS_SUCCESS);
  ASSERT_TRUE(wait_for_node(kChildInstances[2], false));
  ASSERT_TRUE(wait_for_hid_nodes(2));
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_STYLUS_DATA, report_packet(3, 0x20)), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
                 plugin_record(3, 3, u"USB\\VID_1D02&PID_1715", u"HNVHIDTVLNASTYLUS")),
            STATUS_SUCCESS);
  ASSERT_TRUE(wait_for_hid_nodes(3));
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_STYLUS_DATA, report_packet(3, 0x20)), STATUS_SUCCESS);
}

TEST_F(HidBus, SleepCancelsTheParkedTransfersAndWakingReArmsThem) {
  ASSERT_TRUE(host_control_query(bus_host_.root(), HOST_CONTROL_POWER_CYCLE, bus_host_.bus_instance()));
  for (uint8_t key = 0x04; key < 0x08; ++key)
    EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(key)), STATUS_SUCCESS);
  EXPECT_EQ(to_hex(last_input(0)), "0200070000000000");
}

// Sleep and unplug cancel the parked transfers while the device is still
// in use, not only later when it is removed.
TEST_F(HidBus, SleepAndUnplugCancelTheParkedTransfers) {
  const std::string root = bus_host_.root();
  ASSERT_TRUE(host_control_query(root, HOST_CONTROL_POWER_CYCLE, bus_host_.bus_instance()));
  for (const char* instance : kChildInstances)
    EXPECT_EQ(hid_records_of(root, instance, "cancelled").size(), 2u) << instance;

  ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(2)), STATUS_SUCCESS);
  // Cancelled by the unplug itself: a report right after it finds nothing armed.
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_TOUCH_DATA, report_packet(2, 0x10)), STATUS_UNSUCCESSFUL);
  ASSERT_TRUE(wait_for_node(kChildInstances[1], false));
  const std::string removed = std::string(kChildInstances[1]) + " (removed)";
  EXPECT_EQ(hid_records_of(root, removed, "cancelled").size(), 4u);
  EXPECT_TRUE(hid_records_of(root, removed, "cancelled-at-removal").empty());
}

// Plug-in requests racing with one serial: the bus lists one child. Ten
// rounds of sixty, each with a serial of its own.
TEST_F(HidBus, RacingPlugInsOfOneSerialGiveOneChild) {
  constexpr int kRacers = 60;
  constexpr uint32_t kFirstSerial = 10;
  constexpr uint32_t kRounds = 10;
  std::vector<DeviceHandle> handles;
  for (int i = 0; i < kRacers; ++i) {
    handles.push_back(open_bus());
    ASSERT_NE(handles.back(), nullptr);
  }
  for (uint32_t serial = kFirstSerial; serial < kFirstSerial + kRounds; ++serial) {
    const auto record = plugin_record(serial, 1, u"USB\\VID_1D02&PID_1712", u"HNVHIDKEYBOARD");
    std::atomic<bool> go{false};
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i)
      racers.emplace_back([&, h = handles[i]] {
        while (!go) std::this_thread::yield();
        const NtStatus status = bus_request(h, HNVHIDBUS_IOCTL_PLUGIN_DEVICE, record);
        if (status == STATUS_SUCCESS) ++accepted;
        else if (status == STATUS_INVALID_PARAMETER) ++refused;
      });
    go = true;
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(accepted.load(), 1) << serial;
    EXPECT_EQ(refused.load(), kRacers - 1) << serial;
  }
  for (DeviceHandle h : handles) device_close(h);
  ASSERT_TRUE(wait_for_hid_nodes(3 + kRounds));
  for (uint32_t serial = kFirstSerial; serial < kFirstSerial + kRounds; ++serial) {
    size_t found = 0;
    for (const auto& n : host_device_nodes())
      found += n.instance_id == "USB\\VID_1D02&PID_1712\\" + std::to_string(serial) ? 1 : 0;
    EXPECT_EQ(found, 1u) << serial;
  }
}

// Every digit of the serial names the child: 110 and 11 are two devices.
TEST_F(HidBus, SerialsElevenAndOneHundredTenCoexist) {
  for (uint32_t serial : {110u, 11u})
    ASSERT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_PLUGIN_DEVICE,
                          plugin_record(serial, 1, u"USB\\VID_1D02&PID_1712", u"HNVHIDKEYBOARD")),
              STATUS_SUCCESS)
        << serial;
  ASSERT_TRUE(wait_for_hid_nodes(5));
  const auto eleven = node("USB\\VID_1D02&PID_1712\\11");
  const auto hundred_ten = node("USB\\VID_1D02&PID_1712\\110");
  ASSERT_TRUE(eleven);
  ASSERT_TRUE(hundred_ten);
  EXPECT_EQ(eleven->description, "HNVHIDKEYBOARD11");
  EXPECT_EQ(hundred_ten->description, "HNVHIDKEYBOARD110");
  EXPECT_EQ(eleven->problem, 0u);
  EXPECT_EQ(hundred_ten->problem, 0u);
  // Reports reach each by its own serial.
  std::vector<uint8_t> packet = keyboard_packet(0x09);
  packet[0] = 110;
  EXPECT_EQ(bus_request(bus_, HNVHIDBUS_IOCTL_KEYBOARD_DATA, packet), STATUS_SUCCESS);
  const auto inputs = hid_records_of(bus_host_.root(), "USB\\VID_1D02&PID_1712\\110", "input");
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(to_hex(inputs.back().bytes), "0200090000000000");
  EXPECT_TRUE(hid_records_of(bus_host_.root(), "USB\\VID_1D02&PID_1712\\11", "input").empty());
}

std::string wmi(const std::string& root, const std::string& request) {
  return host_control_query(root, HOST_CONTROL_HID_WMI, request).value_or("no answer");
}

TEST_F(HidBus, WmiBlockHoldsTheErrorCountAndTheWritableDebugLevel) {
  const std::string guid = "{7C7AA86C-595A-486F-97B4-FCF3E86FA5CA}";
  const std::string query = std::to_string(tvlx::wdm::IRP_MN_QUERY_SINGLE_INSTANCE) + " " + guid + " 0 ";
  const std::string item = std::to_string(tvlx::wdm::IRP_MN_CHANGE_SINGLE_ITEM) + " " + guid + " ";
  EXPECT_EQ(wmi(bus_host_.root(), query + "4"), "C0000023 8 \n");  // too small: 8 bytes needed
  EXPECT_EQ(wmi(bus_host_.root(), query + "8"), "00000000 8 00000000cccc0c00\n");
  EXPECT_EQ(wmi(bus_host_.root(), item + "1 4 01000000"), "C00002C6 0 \n");  // the error count is read-only
  EXPECT_EQ(wmi(bus_host_.root(), item + "2 2 0100"), "C0000023 4 \n");
  EXPECT_EQ(wmi(bus_host_.root(), item + "2 4 05000000"), "00000000 0 \n");
  EXPECT_EQ(wmi(bus_host_.root(), query + "8"), "00000000 8 0000000005000000\n");
  const std::string block = std::to_string(tvlx::wdm::IRP_MN_CHANGE_SINGLE_INSTANCE) + " " + guid + " 0 8 0000000007000000";
  EXPECT_EQ(wmi(bus_host_.root(), block), "00000000 0 \n");
  EXPECT_EQ(wmi(bus_host_.root(), query + "8"), "00000000 8 0000000007000000\n");
  EXPECT_EQ(wmi(bus_host_.root(), std::to_string(tvlx::wdm::IRP_MN_QUERY_SINGLE_INSTANCE) +
                                      " {00000000-0000-0000-0000-000000000001} 0 8"),
            "C0000295 0 \n");
  const std::string name = std::to_string(tvlx::wdm::IRP_MN_REGINFO) + " " + guid + " 0 64";
  EXPECT_EQ(wmi(bus_host_.root(), name), "00000000 24 48004e00560048004900440042007500730057004d004900\n");
}

// Two root devices of the bus driver share its loaded module, as two devices
// of one driver do on Windows. Removing one leaves the other running, and
// what each allocated is given back: the host's verifier checks the
// module's pool when the last one unloads, and stops the host otherwise.
TEST(HidBusTwice, RemovingOneBusLeavesTheOtherAndNothingLeaks) {
  PrivateHost host;
  const std::string first =
      host.install("Tavolinex_vhidbus", TVLX_HID_DRIVER, "root\\Tavolinex_vhidbus", "Tavolinex Virtual HID Bus", "wdm");
  const auto second = store_add_root_device(host.root(), "root\\Tavolinex_vhidbus");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(second);
  ASSERT_TRUE(host.start());
  // The first bus's children take the nodes; the second's have the same
  // ids, so the system leaves them without nodes, but the driver has them.
  ASSERT_TRUE(wait_for_hid_nodes(3));
  for (const auto& bus : {first, *second}) {
    const auto started = node(bus);
    ASSERT_TRUE(started) << bus;
    EXPECT_TRUE(started->status & DN_STARTED) << bus;
  }
  ASSERT_EQ(device_interface_paths(GUID_DEVINTERFACE_HNVHIDBUS).size(), 2u);

  uint32_t error = 0;
  ASSERT_TRUE(setup_remove_device(first, &error)) << error;
  ASSERT_TRUE(wait_for_node(first, false));
  ASSERT_TRUE(node(*second)) << host.output();
  EXPECT_TRUE(node(*second)->status & DN_STARTED);
  // The other bus still serves its interface, and its children are there.
  const auto paths = device_interface_paths(GUID_DEVINTERFACE_HNVHIDBUS);
  ASSERT_EQ(paths.size(), 1u);
  const DeviceHandle bus = device_open(paths[0]);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus_request(bus, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(0)), STATUS_SUCCESS);
  device_close(bus);
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// A host of an ordinary user serves that user, but the bus lets only root
// change its devices: reports pass, plug-in, unplug and eject are refused.
TEST(HidBusUser, DeviceChangesNeedRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The build folder may sit where an ordinary user cannot reach it (under
  // /root): the host and the driver run from copies in a folder open to all.
  TempFolder binaries;
  const std::string host_copy = binaries.path() + "/tvlx_platform_host";
  const std::string driver_copy = binaries.path() + "/Tavolinex_vhidbus.so";
  std::filesystem::permissions(binaries.path(), std::filesystem::perms(0755));
  std::filesystem::copy_file(TVLX_HOST_EXE, host_copy);
  std::filesystem::copy_file(TVLX_HID_DRIVER, driver_copy);
  // So may a sanitizer's suppressions file, which the host's runtime reads
  // at start: the ordinary user gets a copy too.
  std::string tsan_options = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
  const size_t named = tsan_options.find("suppressions=");
  if (named != std::string::npos) {
    const size_t from = named + std::strlen("suppressions=");
    const size_t to = std::min(tsan_options.find(':', from), tsan_options.size());
    const std::string copy = binaries.path() + "/tsan.supp";
    std::filesystem::copy_file(tsan_options.substr(from, to - from), copy);
    tsan_options.replace(from, to - from, copy);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
    setenv("TVLX_TEST_HOST_EXE", host_copy.c_str(), 1);
    setenv("TVLX_TEST_HID_DRIVER", driver_copy.c_str(), 1);
    if (!tsan_options.empty()) setenv("TSAN_OPTIONS", tsan_options.c_str(), 1);
    int code = 0;
    {
      HidBusHost bus_host;
      if (!bus_host.start()) _exit(11);
      DeviceHandle bus = open_bus();
      if (bus == nullptr) _exit(12);
      if (bus_request(bus, HNVHIDBUS_IOCTL_KEYBOARD_DATA, keyboard_packet(4)) != STATUS_SUCCESS) code = 13;
      if (bus_request(bus, HNVHIDBUS_IOCTL_UNPLUG_DEVICE, u32_bytes(1)) != STATUS_ACCESS_DENIED) code = 14;
      if (bus_request(bus, HNVHIDBUS_IOCTL_EJECT_DEVICE, u32_bytes(1)) != STATUS_ACCESS_DENIED) code = 15;
      if (bus_request(bus, HNVHIDBUS_IOCTL_PLUGIN_DEVICE, plugin_record(4, 1, u"USB\\VID_1D02&PID_1712", u"K")) !=
          STATUS_ACCESS_DENIED)
        code = 16;
      if (hid_node_count() != 3) code = 17;
      device_close(bus);
      if (bus_host.host().stop() != 0) code = 18;
    }
    _exit(code);
  }
  EXPECT_EQ(wait_or_kill(child, 60000), 0);
}

}  // namespace
}  // namespace tvlx::test
