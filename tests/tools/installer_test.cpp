// hwsetup64 against a private platform host: each switch, its exit code and
// what it leaves in the host's device tree, driver store and inf folder;
// then the drivers it installed serve their client libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display_library.h"
#include "hid_test_support.h"
#include "installer_fixture.h"
#include "platform/devices/driver_store.h"
#include "platform/files/find_files.h"
#include "platform/devices/host_control.h"
#include "platform/devices/setup_devices.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;

const std::string kCurrent = TVLX_PROJECT_VERSION;
constexpr int kSame = 1001, kLow = 1002, kHigh = 1003, kMissing = 1000;

bool has_line(const InstallerRun& run, const std::string& text) {
  return std::any_of(run.log.begin(), run.log.end(), [&](const std::string& l) { return l == text; });
}

std::vector<std::string> staged_infs(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& f : platform::find_files(root + "/windows/inf", "*").value_or(std::vector<platform::FoundFile>{}))
    names.push_back(f.name);
  return names;
}

class InstallerOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // A device of someone else's, which no switch may touch.
    ASSERT_TRUE(platform::store_add_root_device(installer_.root(), "root\\Unrelated_device"));
    ASSERT_TRUE(installer_.start());
  }
  void TearDown() override { EXPECT_EQ(installer_.host().stop(), 0); }

  void expect(const InstallerRun& run, int code) {
    EXPECT_EQ(run.code, code);
    EXPECT_EQ(run.status, exit_status_of(code));
  }

  // Both drivers installed and running once each, or nothing of them; the
  // unrelated device untouched either way (and the host still answering).
  void expect_tree(bool drivers_running) {
    EXPECT_EQ(started_nodes("ROOT\\Tavolinex_vhidbus\\"), drivers_running ? 1 : 0);
    EXPECT_EQ(started_nodes("ROOT\\Tavolinex_vdispidd\\"), drivers_running ? 1 : 0);
    EXPECT_EQ(started_nodes("HID\\VID_1D02&PID_171"), drivers_running ? 3 : 0);
    EXPECT_EQ(staged_infs(installer_.root()).size(), drivers_running ? 2u : 0u);
    EXPECT_EQ(platform::store_packages(installer_.root()).size(), drivers_running ? 2u : 0u);
    EXPECT_EQ(platform::store_root_devices(installer_.root()).size(), drivers_running ? 3u : 1u);
    EXPECT_TRUE(node_exists("ROOT\\Unrelated_device\\0000"));
  }

  InstallerHost installer_;
};

struct Step {
  const char* what;
  std::vector<std::string> args;
  const char* package_version;  // null: the build's own packages
  int code;
  bool drivers_running;
};

// One host through a product's life: a clean install, a repeat, checks of
// every version relation, an upgrade by uninstall and install, removal.
TEST_F(InstallerOnHost, SwitchesInTurnGiveTheirCodesAndLeaveTheTreeAsSaid) {
  PackageFolder older("1.0.5.0"), newer("9.0.0.0"), three_parts("2.0.11");
  const std::vector<Step> steps = {
      {"check, nothing installed", {"-chkinst"}, nullptr, kMissing, false},
      {"install on a clean host", {"-inst"}, nullptr, 0, true},
      {"install again", {"-inst"}, nullptr, kSame, true},
      {"upper-case switch", {"-CHKINST"}, nullptr, kSame, true},
      {"check against a newer package", {"-chkinst"}, "9.0.0.0", kLow, true},
      {"check against an older package", {"-chkinst"}, "1.0.5.0", kHigh, true},
      {"three-part package version", {"-chkinst"}, "2.0.11", 1, true},
      {"unknown and prefixed arguments", {"-instx", "/inst", "inst"}, nullptr, 0, true},
      {"uninstall", {"-uninst"}, nullptr, 0, false},
      {"check after removal", {"-chkinst"}, nullptr, kMissing, false},
      {"install an older driver", {"-inst"}, "1.0.5.0", 0, true},
      {"install over the older one", {"-inst"}, nullptr, kLow, true},
      {"check over the older one", {"-chkinst"}, nullptr, kLow, true},
      {"upgrade: uninstall, then install", {"-uninst", "-inst"}, nullptr, 0, true},
      {"check after the upgrade", {"-chkinst"}, nullptr, kSame, true},
      {"the last switch decides", {"-chkinst", "-uninst"}, nullptr, 0, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string folder = step.package_version == nullptr ? std::string()
                               : step.package_version == std::string("9.0.0.0") ? newer.path()
                               : step.package_version == std::string("1.0.5.0") ? older.path()
                                                                                 : three_parts.path();
    expect(installer_.run(step.args, folder), step.code);
    expect_tree(step.drivers_running);
  }
  EXPECT_FALSE(fs::exists(installer_.root() + "/windows/System32/drivers/Tavolinex_vhidbus.so"));
  EXPECT_FALSE(fs::exists(installer_.root() + "/windows/System32/drivers/UMDF/Tavolinex_vdispidd.so"));
}

// Two installers started together (the product's installer and a retry, or
// a user): one installs, the other waits for it and finds the drivers
// current, or gives up with its own code. Never a half install reported as
// success, never a second bus. Rounds on the real clock let the second run
// wait; on the fast clock its wait runs out at once.
TEST_F(InstallerOnHost, ConcurrentInstallsLeaveOneCompleteInstall) {
  constexpr int kBusy = 8;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto statuses = installer_.run_together({{"-inst"}, {"-inst"}}, round % 2 == 0);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
    for (const int status : statuses)
      EXPECT_TRUE(status == 0 || status == exit_status_of(kSame) || status == kBusy) << status;
    expect(installer_.run({"-chkinst"}), kSame);
    expect_tree(true);
    // Removal with the host running: its verifier stays silent (TearDown
    // checks the host's exit status) and the host keeps serving.
    expect(installer_.run({"-uninst"}), 0);
    expect_tree(false);
  }
}

TEST_F(InstallerOnHost, SecondInstallerGivesUpWithItsCodeWhileTheFirstHoldsTheSystem) {
  // An installation in progress elsewhere holds the lock for the whole test.
  uint32_t error = 0;
  const auto held = platform::setup_begin_installation(std::chrono::milliseconds(0), &error);
  ASSERT_NE(held, nullptr) << error;
  for (const char* option : {"-inst", "-uninst", "-removeolds"}) {
    SCOPED_TRACE(option);
    const auto run = installer_.run({"-chkinst", option});
    expect(run, 8);
    EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [](const std::string& l) {
      return l.rfind("err: another installation is running, waited 180 s", 0) == 0;
    }));
    EXPECT_TRUE(has_line(run, "ZEDOVODEZO_ERROR_FAILURE_INSTALLER_BUSY = 8"));
    expect_tree(false);
  }
  // Reading the state needs no lock.
  expect(installer_.run({"-chkinst"}), kMissing);
}

// A root the installer may not use is a failure of its own: reported as
// busy, an installer would retry for three minutes for nothing.
TEST_F(InstallerOnHost, UnusableHostRootFailsAsRefusedNotBusy) {
  TempFolder places;
  struct Case {
    const char* what;
    std::string root;
  };
  std::vector<Case> cases{{"a link to the host's root", places.path() + "/link"}};
  fs::create_directory_symlink(installer_.root(), cases[0].root);
  if (geteuid() == 0) {
    // Someone else's folder: only root can make one here.
    cases.push_back({"another user's folder", places.path() + "/others"});
    fs::create_directory(cases[1].root);
    ASSERT_EQ(chown(cases[1].root.c_str(), 65534, 65534), 0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = installer_.run({"-inst"}, {}, c.root);
    expect(run, 1);
    EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [&](const std::string& l) {
      return l == "err: no access to the device tree and driver store (" + c.root + "), lastError: 0x00000005";
    }));
    EXPECT_FALSE(std::any_of(run.log.begin(), run.log.end(), [](const std::string& l) {
      return l.find("another installation is running") != std::string::npos;
    }));
    expect_tree(false);
  }
}

// A version part over 65535 could be staged but never compared again, so
// every later check would fail: the package is refused before anything moves.
TEST_F(InstallerOnHost, PackageVersionPartsOver65535AreRefusedBeforeStaging) {
  struct Case {
    const char* hid_bus;
    const char* display;
  };
  const Case cases[] = {{"99999.0.0.0", "99999.0.0.0"}, {"1.0.0.65536", "1.0.0.65536"}, {kCurrent.c_str(), "2.99999.0.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hid_bus) + " / " + c.display);
    PackageFolder bad(c.hid_bus);
    PackageFolder display(c.display);
    fs::copy_file(display.inf("Tavolinex_vdispidd.inf"), bad.inf("Tavolinex_vdispidd.inf"),
                  fs::copy_options::overwrite_existing);
    const auto run = installer_.run({"-inst"}, bad.path());
    expect(run, 1);
    EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [](const std::string& l) {
      return l.rfind("failed to read the driver version of ", 0) == 0;
    }));
    expect_tree(false);
  }
  // Nothing was left behind to stand in the real package's way.
  expect(installer_.run({"-inst"}), 0);
  expect(installer_.run({"-chkinst"}), kSame);
}

// Windows keeps a precompiled .pnf beside each staged INF; removing a
// package takes it too, also when the installation library deleted the INF.
TEST_F(InstallerOnHost, PrecompiledFilesGoWithTheirPackages) {
  expect(installer_.run({"-inst"}), 0);
  const std::string inf_folder = installer_.root() + "/windows/inf";
  const auto ours = staged_infs(installer_.root());
  ASSERT_EQ(ours.size(), 2u);
  for (const auto& inf : ours) std::ofstream(inf_folder + "/" + fs::path(inf).stem().string() + ".pnf") << "pnf";
  // The older product's display package, staged long ago.
  std::ofstream(inf_folder + "/oem7.inf") << "[Version]\nDriverVer=01/01/2020,1.0.0.0\n"
                                             "[TV_PROIDD_DEV.NT.Wdf]\nUmdfService=tv_pro_vdispidd,tv_pro_Install\n";
  std::ofstream(inf_folder + "/oem7.pnf") << "pnf";

  expect(installer_.run({"-removeolds"}), 0);
  EXPECT_FALSE(fs::exists(inf_folder + "/oem7.inf"));
  EXPECT_FALSE(fs::exists(inf_folder + "/oem7.pnf"));
  EXPECT_EQ(staged_infs(installer_.root()).size(), 4u);  // ours and their .pnf files

  expect(installer_.run({"-uninst"}), 0);
  EXPECT_EQ(staged_infs(installer_.root()), std::vector<std::string>{});
}

TEST_F(InstallerOnHost, DisplayMissingWithTheBusCurrentChecksAsNotInstalled) {
  expect(installer_.run({"-inst"}), 0);
  // Only the display package goes.
  for (const auto& inf : staged_infs(installer_.root())) {
    std::ifstream in(installer_.root() + "/windows/inf/" + inf);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("UmdfService=Tavolinex_vdispidd") != std::string::npos)
      fs::remove(installer_.root() + "/windows/inf/" + inf);
  }
  expect(installer_.run({"-chkinst"}), kMissing);
}

TEST_F(InstallerOnHost, NoArgumentFailsWithItsLine) {
  const auto run = installer_.run({});
  expect(run, 1);
  EXPECT_TRUE(has_line(run, "err: invalid argument specified"));
  EXPECT_TRUE(has_line(run, "ZEDOVODEZO_ERROR_DRV_HIGH_VERSION_INSTALLED = 1003"));
}

TEST_F(InstallerOnHost, MissingInstallationLibraryGivesItsCodeAndInstallsNothing) {
  PackageFolder without_library(kCurrent, false);
  const auto run = installer_.run({"-inst"}, without_library.path());
  expect(run, 7);
  EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(),
                          [](const std::string& l) { return l.find("amd64/libdifxapi.so not found") != std::string::npos; }));
  EXPECT_TRUE(staged_infs(installer_.root()).empty());
  EXPECT_FALSE(node_exists("ROOT\\Tavolinex_vhidbus"));
}

TEST_F(InstallerOnHost, RemoveOldsTakesLegacyDevicesOnly) {
  for (const char* id : {"root\\tv_pro_vhidbus", "root\\hnvhidbus"})
    ASSERT_TRUE(platform::store_add_root_device(installer_.root(), id));
  expect(installer_.run({"-inst"}), 0);
  expect(installer_.run({"-removeolds"}), 0);
  for (const auto& device : platform::store_root_devices(installer_.root())) {
    EXPECT_EQ(device.hardware_id.find("tv_pro"), std::string::npos);
    EXPECT_NE(device.hardware_id, "root\\hnvhidbus");
  }
  EXPECT_EQ(started_nodes("ROOT\\Tavolinex_vhidbus\\"), 1);
  EXPECT_TRUE(node_exists("ROOT\\Unrelated_device\\0000"));
}

TEST_F(InstallerOnHost, InstalledDriversServeTheirClientLibraries) {
  expect(installer_.run({"-inst"}), 0);
  // The display client library plugs the virtual monitor in.
  ASSERT_EQ(display_library().connect(1), 0);
  bool monitor = false;
  for (int i = 0; i < 200 && !monitor; ++i) {
    for (const auto& m : platform::host_monitors()) monitor |= m.source == "indirect";
    if (!monitor) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(monitor);
  EXPECT_EQ(display_library().disconnect(1), 0);
  // The HID client library's pen record reaches the pen child as its report.
  HidLibrary hid;
  ASSERT_TRUE(hid.loaded());
  ASSERT_EQ(hid.init(), HNVHIDBUSLIB_SUCCESS);
  const HNVHIDBUSLIB_STYLUS_INPUT pen{0x11, 0x1234, 0x7FFF, 4095, 36000, -9000, 9000};
  EXPECT_EQ(hid.stylus(3, &pen), HNVHIDBUSLIB_SUCCESS);
  const auto inputs = hid_records_of(installer_.root(), kChildInstances[2], "input");
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(to_hex(inputs.back().bytes), "01" "11" "3412" "ff7f" "ff0f" "d8dc" "2823" "a08c");
  hid.cleanup();
}

struct SystemCase {
  const char* system_ini;
  int code;
};

void PrintTo(const SystemCase& c, std::ostream* out) { *out << '"' << c.system_ini << "\" -> " << c.code; }

class InstallerSystemCheck : public ::testing::TestWithParam<SystemCase> {};

TEST_P(InstallerSystemCheck, VersionAndDriverModelDecide) {
  InstallerHost installer;
  ASSERT_TRUE(installer.start(GetParam().system_ini));
  const auto run = installer.run({"-chksysreq"});
  EXPECT_EQ(run.code, GetParam().code);
  EXPECT_EQ(run.status, exit_status_of(GetParam().code));
  EXPECT_EQ(installer.host().stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, InstallerSystemCheck,
    ::testing::Values(SystemCase{"[system]\nversion=10.0.22631\ndriver_model=2000\n", 0},
                      SystemCase{"[system]\nversion=10.0.15063\ndriver_model=3100\n", 0},
                      SystemCase{"[system]\nversion=10.0.15062\ndriver_model=3100\n", 2000},
                      SystemCase{"[system]\nversion=6.3.9600\ndriver_model=3100\n", 2000},
                      SystemCase{"[system]\nversion=10.0.22631\ndriver_model=1300\n", 2000},
                      // An unknown driver model blocks nothing; an unknown version does.
                      SystemCase{"[system]\nversion=10.0.22631\n", 0},
                      SystemCase{"[system]\nversion=10.0\ndriver_model=3100\n", 2000},
                      SystemCase{"", 2000}));

}  // namespace
}  // namespace tvlx::test
