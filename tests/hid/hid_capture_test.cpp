// An outside decoder reads what the bus's children told the HID class
// driver: a usbmon capture of each child's enumeration and of the input
// reports sent through the client library, as the host recorded them, is
// decoded by tshark. Its HID dissector stops at Push and Pop items, so the
// pen's reports are also decoded against a copy of its descriptor without
// those two items (their exact bytes are checked as they are).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "hid_test_support.h"
#include "platform/process/process.h"
#include "usbmon_capture.h"

namespace tvlx::test {
namespace {

constexpr char kTshark[] = TVLX_TSHARK;

// The descriptor without its Push (0xA4) and Pop (0xB4) items.
std::vector<uint8_t> without_push_pop(const std::vector<uint8_t>& descriptor) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < descriptor.size();) {
    const uint8_t prefix = descriptor[i];
    const size_t size = 1 + ((prefix & 3) == 3 ? 4 : (prefix & 3));
    if ((prefix & 0xFC) != 0xA4 && (prefix & 0xFC) != 0xB4)
      out.insert(out.end(), descriptor.begin() + i, descriptor.begin() + std::min(i + size, descriptor.size()));
    i += size;
  }
  return out;
}

// tshark's verbose text, one string per frame, with the device it is from.
struct Frame {
  int device = 0;
  std::string text;
};

std::vector<Frame> frames_of(const std::string& text) {
  std::vector<Frame> frames;
  std::istringstream in(text);
  std::string line;
  const std::regex device("^    Device: ([0-9]+)$");
  std::smatch match;
  while (std::getline(in, line)) {
    if (line.rfind("Frame ", 0) == 0) frames.emplace_back();
    if (frames.empty()) continue;
    if (std::regex_match(line, match, device)) frames.back().device = std::stoi(match[1].str());
    frames.back().text += line + "\n";
  }
  return frames;
}

// Every line of the device's frames that matches, the first group of each.
std::vector<std::string> matches(const std::vector<Frame>& frames, int device, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (const auto& frame : frames) {
    if (frame.device != device) continue;
    std::istringstream in(frame.text);
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
      if (std::regex_search(line, match, re)) found.push_back(match.size() > 1 ? match[1].str() : line);
  }
  return found;
}

// The decoded value of an input report field, in report order.
std::vector<std::string> field(const std::vector<Frame>& frames, int device, const std::string& name) {
  return matches(frames, device, "= " + name + ": (-?[0-9]+)$");
}

// The main items of the device's report descriptor as tshark read them.
std::vector<std::string> main_items(const std::vector<Frame>& frames, int device) {
  return matches(frames, device, "^ +((Input|Output|Feature) \\([A-Za-z,]+\\)|End Collection)$");
}

std::vector<std::string> repeat(std::initializer_list<std::string> items, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), items);
  return out;
}

class HidCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kTshark[0] == 0 || !std::filesystem::exists(kTshark)) GTEST_SKIP() << "tshark is not installed";
    ASSERT_TRUE(library_.loaded());
    ASSERT_TRUE(bus_host_.start());
    ASSERT_EQ(library_.init(), HNVHIDBUSLIB_SUCCESS);
  }
  void TearDown() override {
    if (library_.loaded() && bus_host_.host().running()) library_.cleanup();
    if (bus_host_.host().running()) {
      EXPECT_EQ(bus_host_.host().stop(), 0);
    }
  }

  // Enumeration and inputs of one child as the class driver saw them.
  void add_child(UsbmonCapture& capture, uint8_t device, const std::string& instance, bool strip_push_pop) {
    for (const auto& r : hid_records(bus_host_.root())) {
      if (r.instance != instance) continue;
      if (r.kind == "input") {
        capture.interrupt_in(device, r.requested, r.bytes);
      } else if (r.kind == "feature") {
        capture.control_in(device, {0xA1, 0x01, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00}, r.bytes);
      } else if (r.kind.rfind("descriptor-", 0) == 0) {
        const uint8_t type = static_cast<uint8_t>(std::stoul(r.kind.substr(r.kind.size() - 2), nullptr, 16));
        std::vector<uint8_t> answer = r.bytes;
        if (strip_push_pop && type == 0x22) answer = without_push_pop(answer);
        if (strip_push_pop && type == 0x02 && answer.size() == 34) {
          const auto stripped = static_cast<uint16_t>(answer[25] | (answer[26] << 8)) - 2;
          answer[25] = static_cast<uint8_t>(stripped & 0xFF);
          answer[26] = static_cast<uint8_t>(stripped >> 8);
        }
        const uint16_t requested = static_cast<uint16_t>(type == 0x22 && strip_push_pop ? answer.size() : r.requested);
        capture.control_in(device, get_descriptor_setup(type, requested), answer);
      }
    }
  }

  std::string decode(const std::string& path, const std::vector<std::string>& extra = {}) {
    platform::ProcessOptions options;
    options.executable = kTshark;
    options.args = {"-r", path};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.timeout = std::chrono::seconds(60);
    const auto result = platform::run_process(options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  HidLibrary library_;
  HidBusHost bus_host_;
  TempFolder folder_;
};

TEST_F(HidCapture, DescriptorsAndReportsDecodeToTheValuesSent) {
  const HNVHIDBUSLIB_STYLUS_INPUT pen{0x13, 12345, 23456, 2048, 27000, -4500, 1234};
  const HNVHIDBUSLIB_TOUCH_INPUT touch{0x07, 5, 1000, 2000, 0x06, 9, 30000, 31000, 2};
  const HNVHIDBUSLIB_KEYBOARD_INPUT keys{{0x22, 0, 0x04, 0x1E, 0x28, 0, 0, 0}, 0};
  ASSERT_EQ(library_.stylus(3, &pen), HNVHIDBUSLIB_SUCCESS);
  ASSERT_EQ(library_.touch(2, &touch), HNVHIDBUSLIB_SUCCESS);
  ASSERT_EQ(library_.keyboard(1, &keys), HNVHIDBUSLIB_SUCCESS);

  UsbmonCapture capture;
  add_child(capture, 2, kChildInstances[0], false);
  add_child(capture, 3, kChildInstances[1], false);
  add_child(capture, 4, kChildInstances[2], false);
  add_child(capture, 5, kChildInstances[2], true);
  const std::string path = folder_.path() + "/children.pcap";
  ASSERT_TRUE(capture.write(path));
  const std::string text = decode(path, {"-V"});
  EXPECT_EQ(text.find("Malformed"), std::string::npos);
  const auto frames = frames_of(text);

  // Device and configuration descriptors of every child.
  const std::pair<int, std::string> products[] = {{2, "0x1712"}, {3, "0x1714"}, {4, "0x1715"}};
  for (const auto& [device, product] : products) {
    SCOPED_TRACE(device);
    EXPECT_EQ(matches(frames, device, "idVendor: .*\\((0x[0-9a-f]+)\\)$"), std::vector<std::string>{"0x1d02"});
    EXPECT_EQ(matches(frames, device, "idProduct: .*\\((0x[0-9a-f]+)\\)$"), std::vector<std::string>{product});
    EXPECT_EQ(matches(frames, device, "bcdDevice: (0x[0-9a-f]+)$"), std::vector<std::string>{"0x0340"});
    EXPECT_EQ(matches(frames, device, "bNumConfigurations: ([0-9]+)$"), std::vector<std::string>{"1"});
    EXPECT_EQ(matches(frames, device, "wTotalLength: ([0-9]+)$"), (std::vector<std::string>{"34", "34"}));
    EXPECT_EQ(matches(frames, device, "bInterfaceClass: (HID) \\(0x03\\)$").size(), 1u);
    EXPECT_EQ(matches(frames, device, "bEndpointAddress: (0x81)").size(), 1u);
  }
  EXPECT_EQ(matches(frames, 2, "wDescriptorLength: ([0-9]+)$")[0], "63");
  EXPECT_EQ(matches(frames, 3, "wDescriptorLength: ([0-9]+)$")[0], "157");
  EXPECT_EQ(matches(frames, 4, "wDescriptorLength: ([0-9]+)$")[0], "130");

  // The report descriptors, read item by item to their end.
  EXPECT_EQ(main_items(frames, 2),
            (std::vector<std::string>{"Input (Data,Var,Abs)", "Input (Const,Array,Abs)", "Output (Data,Var,Abs)",
                                      "Output (Const,Array,Abs)", "Input (Data,Array,Abs)", "End Collection"}));
  EXPECT_EQ(matches(frames, 2, "^ +(Logical Maximum \\(-1\\))$").size(), 1u);  // the one-byte 25 FF
  auto finger = repeat({"Input (Data,Var,Abs)", "Input (Data,Var,Abs)", "Input (Data,Var,Abs)",
                        "Input (Const,Var,Abs)", "Input (Data,Var,Abs)", "Input (Data,Var,Abs)",
                        "Input (Data,Var,Abs)", "End Collection"},
                       2);
  finger.insert(finger.end(), {"Input (Data,Var,Abs)", "Feature (Data,Var,Abs)", "End Collection"});
  EXPECT_EQ(main_items(frames, 3), finger);
  auto pen_items = repeat({"Input (Const,Var,Abs)"}, 4);
  const auto data = repeat({"Input (Data,Var,Abs)"}, 6);
  pen_items.insert(pen_items.end(), {"Input (Data,Var,Abs)", "Input (Const,Var,Abs)"});
  pen_items.insert(pen_items.end(), data.begin(), data.end());
  pen_items.insert(pen_items.end(), {"End Collection", "End Collection"});
  EXPECT_EQ(main_items(frames, 4), pen_items);

  // Keyboard: modifiers as keys, the codes in the array.
  EXPECT_EQ(matches(frames, 2, "^HID Data: ([0-9a-f]+)$"), std::vector<std::string>{"2200041e28000000"});
  EXPECT_EQ(matches(frames, 2, "Key: ([A-Za-z]+) \\(0xe[0-7]\\): DOWN$"),
            (std::vector<std::string>{"LeftShift", "RightShift"}));
  EXPECT_EQ(matches(frames, 2, "Key: [A-Za-z]+ \\(0xe[0-7]\\): (UP)$").size(), 6u);
  EXPECT_EQ(matches(frames, 2, "Array: ([0-9a-f]+)$"), std::vector<std::string>{"041e28000000"});

  // Touch: both contacts and the count.
  EXPECT_EQ(field(frames, 3, "Usage: Tip Switch"), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(field(frames, 3, "Usage: In Range"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(field(frames, 3, "Usage: Touch Valid"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(field(frames, 3, "Usage: Contact Identifier"), (std::vector<std::string>{"5", "9"}));
  EXPECT_EQ(field(frames, 3, "X Axis"), (std::vector<std::string>{"1000", "30000"}));
  EXPECT_EQ(field(frames, 3, "Y Axis"), (std::vector<std::string>{"2000", "31000"}));
  EXPECT_EQ(field(frames, 3, "Usage: Contact Count"), std::vector<std::string>{"2"});

  // Pen: the exact bytes as sent, and every field through the copy without Push and Pop.
  const std::vector<std::string> pen_bytes{"01133930a05b00086ceed2047869"};
  EXPECT_EQ(matches(frames, 4, "^HID Data: ([0-9a-f]+)$"), pen_bytes);
  EXPECT_EQ(matches(frames, 5, "^HID Data: ([0-9a-f]+)$"), pen_bytes);
  const std::pair<std::string, std::string> pen_fields[] = {
      {"Usage: Tip Switch", "1"}, {"Usage: Barrel Switch", "1"}, {"Usage: Eraser", "0"},
      {"Usage: Invert", "0"},     {"Usage: In Range", "1"},      {"X Axis", "12345"},
      {"Y Axis", "23456"},        {"Usage: Tip Pressure", "2048"}, {"Usage: X Tilt", "-4500"},
      {"Usage: Y Tilt", "1234"},  {"Usage: Twist", "27000"},
  };
  for (const auto& [name, value] : pen_fields) EXPECT_EQ(field(frames, 5, name), std::vector<std::string>{value}) << name;
}

}  // namespace
}  // namespace tvlx::test
