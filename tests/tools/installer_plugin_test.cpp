// The installer plug-in loaded as the installer loads it, called with a
// string stack built as the installer builds it, over fixture USB trees.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer_plugin/nsis_plugin_api.h"
#include "tests/support/test_files.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;

using nsis::stack_t;
using ProbeFunction = void (*)(void*, int, char16_t*, nsis::stack_t**, nsis::extra_parameters*);

// Characters per string, the terminator included.
constexpr int kStringSize = 1024;

// Owns one load of the plug-in library. probe() is null when either the library or its exported
// function is not found, and the pointer must not be used once the Plugin is gone.
class Plugin {
 public:
  Plugin() {
    handle_ = dlopen(TVLX_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) probe_ = reinterpret_cast<ProbeFunction>(dlsym(handle_, "NSISIsAppleMobileDeviceConnected"));
  }
  ~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  ProbeFunction probe() const { return probe_; }

 private:
  void* handle_ = nullptr;
  ProbeFunction probe_ = nullptr;
};

// The installer's side: its variables, and a stack with one string already on it.
class InstallerStack {
 public:
  // The variables are one block of 25 strings of string_size characters each. "below" is a marker:
  // a plug-in that pops or overwrites what was already on the stack is noticed by its absence.
  explicit InstallerStack(int string_size = kStringSize) : string_size_(string_size), variables_(25 * string_size) {
    push(u"below");
  }
  ~InstallerStack() {
    while (top_ != nullptr) pop();
  }
  void push(const std::u16string& text) {
    // The zeroed entry supplies the terminator, because copy() writes none. At most string_size -
    // 1 characters go in: size 2 keeps "b" of "below", size 1 keeps nothing.
    auto* entry = static_cast<stack_t*>(std::calloc(1, nsis::stack_entry_size(string_size_)));
    text.copy(entry->text, string_size_ - 1);
    entry->next = top_;
    top_ = entry;
  }
  // The top string, read as the installer reads it (up to the terminator).
  std::u16string pop() {
    // The stack must not be empty here. Entries the plug-in pushed are freed the same way as our
    // own, so it has to allocate them from the same C heap.
    stack_t* entry = top_;
    top_ = entry->next;
    std::u16string text(entry->text);
    std::free(entry);
    return text;
  }
  size_t depth() const {
    size_t n = 0;
    for (stack_t* e = top_; e != nullptr; e = e->next) ++n;
    return n;
  }
  // The plug-in gets the address of top_, so a push on its side replaces the head that pop() and
  // depth() read.
  void call(ProbeFunction probe, int string_size) { probe(nullptr, string_size, variables_.data(), &top_, nullptr); }

 private:
  int string_size_;
  std::vector<char16_t> variables_;
  stack_t* top_ = nullptr;
};

// A sysfs-shaped tree: bus/usb/devices/<name>/{idVendor,idProduct,serial,bInterfaceNumber}.
class UsbTree {
 public:
  // The devices folder exists even before a device is added, which makes an empty tree a different
  // case from a missing one.
  UsbTree() { fs::create_directories(devices()); }
  std::string root() const { return folder_.path(); }
  std::string devices() const { return root() + "/bus/usb/devices"; }
  void device(const std::string& name, const std::string& vendor, const std::string& product,
              const std::string& serial = "") {
    const std::string dir = devices() + "/" + name;
    fs::create_directories(dir);
    std::ofstream(dir + "/idVendor") << vendor << "\n";
    std::ofstream(dir + "/idProduct") << product << "\n";
    if (!serial.empty()) std::ofstream(dir + "/serial") << serial << "\n";
  }
  // Writes no vendor or product id, so an interface can only be matched through the device its
  // name starts with ("1-1" for "1-1:1.0").
  void interface(const std::string& name, const std::string& number) {
    fs::create_directories(devices() + "/" + name);
    std::ofstream(devices() + "/" + name + "/bInterfaceNumber") << number << "\n";
  }

 private:
  TempFolder folder_;
};

// Probes the given tree and checks the stack discipline on every call: exactly one string added,
// with the marker still beneath it. The library is loaded once and kept for later calls, while the
// root is set anew each time, so the plug-in must not remember an earlier one. The expected marker
// is cut to the string size, as push() cut it.
std::u16string probe_in(const std::string& sysfs_root, int string_size = kStringSize) {
  static Plugin plugin;
  setenv("TVLX_SYSFS_ROOT", sysfs_root.c_str(), 1);
  InstallerStack stack(string_size);
  stack.call(plugin.probe(), string_size);
  EXPECT_EQ(stack.depth(), 2u);
  const std::u16string answer = stack.pop();
  EXPECT_EQ(stack.pop(), std::u16string(u"below").substr(0, std::max(string_size, 1) - 1));
  return answer;
}

TEST(InstallerPlugin, ExportsItsFunctionByName) {
  Plugin plugin;
  ASSERT_NE(plugin.probe(), nullptr);
}

TEST(InstallerPlugin, EveryListedProductInEitherCaseAnswersOne) {
  const char* products[] = {"1290", "1291", "1292", "1293", "1294", "1297", "1299", "129a", "129c",
                            "129d", "129e", "129f", "12a0", "12a1", "12a2", "12a3", "12a4", "12a5",
                            "12a6", "12a7", "12a8", "12a9", "12aa", "12ab", "12ac"};
  for (const char* product : products) {
    for (bool upper : {false, true}) {
      std::string vendor = upper ? "05AC" : "05ac", id = product;
      // Only letters change, so "129a" becomes "129A" while "1290" stays as it is and differs in
      // the vendor alone.
      if (upper)
        for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      UsbTree tree;
      tree.device("usb1", "1d6b", "0002");
      tree.device("1-1", vendor, id, "00008101-000A1D2E3C04001E");
      EXPECT_EQ(probe_in(tree.root()), u"1") << vendor << ":" << id;
    }
  }
}

// Near misses: ids in gaps of the product list (1295, 129b), the right ids in swapped places, and
// ids one digit short, which a prefix or numeric comparison could let through.
TEST(InstallerPlugin, OtherProductsAndVendorsAnswerZero) {
  const std::pair<const char*, const char*> others[] = {
      {"05ac", "1295"}, {"05ac", "12ad"}, {"05ac", "129b"}, {"05ac", "0000"}, {"05ad", "12ab"},
      {"1d02", "1714"}, {"12ab", "05ac"}, {"05ac", "12a"},  {"5ac", "12ab"},
  };
  for (const auto& [vendor, product] : others) {
    UsbTree tree;
    tree.device("1-1", vendor, product, "serial");
    EXPECT_EQ(probe_in(tree.root()), u"0") << vendor << ":" << product;
  }
}

// An interface beside a listed device must not disturb the answer.
TEST(InstallerPlugin, InterfaceOfAnAppleDeviceAnswersOne) {
  UsbTree tree;
  tree.device("1-1", "05ac", "12ab", "serial");
  tree.interface("1-1:1.0", "00");
  EXPECT_EQ(probe_in(tree.root()), u"1");
  // Interfaces take their ids from their own device only.
  UsbTree other;
  other.device("1-1", "046d", "c52b");
  other.interface("1-1:1.0", "00");
  other.interface("2-1:1.0", "00");  // an interface whose device is missing
  EXPECT_EQ(probe_in(other.root()), u"0");
}

TEST(InstallerPlugin, MissingOrEmptyTreeAnswersZero) {
  TempFolder empty;
  EXPECT_EQ(probe_in(empty.path() + "/none"), u"0");
  UsbTree tree;
  EXPECT_EQ(probe_in(tree.root()), u"0");
}

// A null stack address and the address of an empty stack are different cases: the first call only
// has to return, while the second must push "1" as the sole entry. No InstallerStack owns that
// entry, so the test frees it.
TEST(InstallerPlugin, NullStackPushesNothing) {
  Plugin plugin;
  UsbTree tree;
  tree.device("1-1", "05ac", "12ab");
  setenv("TVLX_SYSFS_ROOT", tree.root().c_str(), 1);
  std::vector<char16_t> variables(25 * kStringSize);
  plugin.probe()(nullptr, kStringSize, variables.data(), nullptr, nullptr);
  stack_t* empty = nullptr;
  plugin.probe()(nullptr, kStringSize, variables.data(), &empty, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(std::u16string(empty->text), u"1");
  EXPECT_EQ(empty->next, nullptr);
  std::free(empty);
}

// Size 2 is the smallest that holds the answer: one character and the terminator.
TEST(InstallerPlugin, SmallStringSizesStillGiveTerminatedStrings) {
  UsbTree tree;
  tree.device("1-1", "05ac", "12ab");
  EXPECT_EQ(probe_in(tree.root(), 2), u"1");
  // One character holds only the terminator.
  EXPECT_EQ(probe_in(tree.root(), 1), u"");
}

}  // namespace
}  // namespace tvlx::test
